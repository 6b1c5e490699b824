import type { ComponentType } from 'react';
import type { CatalogItem, Track } from '../api/types';

/** Views that arrive with their own work plug in here (search, catalog pages, settings). */
export interface PluggedViews {
  search?: ComponentType<{ onAdd: (track: Track) => void; onOpenCollection: (item: CatalogItem) => void }>;
  collection?: ComponentType<{ collection: unknown; onAdd: (track: Track) => void }>;
  settings?: ComponentType;
  importByLink?: ComponentType<{ onClose: () => void; onImported: (playlistId: string) => void }>;
}

export const pluggedViews: PluggedViews = {};

export function plugViews(views: PluggedViews): void {
  Object.assign(pluggedViews, views);
}
