// Search, the providers' catalog pages and import by link.
import './search.css';
import type { PluggedViews } from '../app/pluggedViews';
import { CatalogCollectionView } from './CatalogCollectionView';
import { ImportByLinkDialog } from './ImportByLinkDialog';
import { SearchView } from './SearchView';

export { CatalogCollectionView } from './CatalogCollectionView';
export { ImportByLinkDialog, BAD_LINK_TEXT } from './ImportByLinkDialog';
export { LibraryStatusButton } from './LibraryStatusButton';
export { ProviderLogo } from './ProviderLogo';
export { SearchView } from './SearchView';

export const searchViews: PluggedViews = {
  search: SearchView,
  collection: CatalogCollectionView,
  importByLink: ImportByLinkDialog,
};
