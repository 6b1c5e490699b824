// Search, the providers' catalog pages and import by link.
import './search.css';

export { CatalogCollectionView } from './CatalogCollectionView';
export { ImportByLinkDialog, BAD_LINK_TEXT } from './ImportByLinkDialog';
export { LibraryStatusButton } from './LibraryStatusButton';
export { ProviderLogo } from './ProviderLogo';
export { SearchView } from './SearchView';
