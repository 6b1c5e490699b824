import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { AlertCircle, ArrowRight, ChevronRight, Clock, RefreshCw, Search, SearchX, X } from 'lucide-react';
import type { CatalogItem, Track } from '../api/types';
import { appUrl, FormBox } from '../frame';
import { catalogCollectionRoute, collectionPath } from '../routing';
import { normalizeSpaces, providerName, SEARCH_PROVIDERS } from '../search-model';
import { appStore, setAppState, type SearchCategory } from '../store';
import { Cover, EmptyState, IconButton, LoadingLine, TrackTable } from '../tracks';
import { LibraryStatusButton } from './LibraryStatusButton';
import { ProviderLogo } from './ProviderLogo';
import { SEARCH_LIMIT, useSearch, type SearchResults } from './useSearch';

export interface SearchViewProps {
  onAdd: (track: Track) => void;
  onOpenCollection: (item: CatalogItem) => void;
}

const CATEGORIES: ReadonlyArray<readonly [SearchCategory, string]> = [
  ['all', 'Все'],
  ['artists', 'Исполнители'],
  ['albums', 'Альбомы'],
  ['playlists', 'Плейлисты'],
];

const SECTIONS = [
  ['artists', 'Исполнители'],
  ['albums', 'Альбомы'],
  ['playlists', 'Плейлисты'],
] as const;

/** A plain left click opens the page here; any other click is left to the link. */
function plainClick(event: MouseEvent): boolean {
  return event.button === 0 && !event.ctrlKey && !event.metaKey && !event.shiftKey && !event.altKey;
}

function itemLine(item: CatalogItem): string {
  if (item.subtitle) return String(item.subtitle);
  if (typeof item.trackCount === 'number') return `${item.trackCount} треков`;
  return item.sourceProvider;
}

function CatalogResult({ item, onOpen }: { item: CatalogItem; onOpen: (item: CatalogItem) => void }) {
  const route = catalogCollectionRoute(item);
  const collection = item.type === 'albums' || item.type === 'playlists';
  return (
    <li className="catalog-result">
      <a
        className="catalog-result-link"
        href={route ? appUrl(collectionPath(route)) : undefined}
        onClick={(event) => {
          if (!plainClick(event)) return;
          event.preventDefault();
          onOpen(item);
        }}
      >
        <Cover item={item} size={48} className={item.type === 'artists' ? 'round' : undefined} />
        <span className="catalog-result-text">
          <span className="catalog-result-title" title={item.title}>
            {item.title}
          </span>
          <small>{itemLine(item)}</small>
        </span>
        <ChevronRight size={16} aria-hidden="true" />
      </a>
      {collection && <LibraryStatusButton item={item} compact />}
    </li>
  );
}

function Section({ title, count, children }: { title: string; count: number; children: ReactNode }) {
  return (
    <section className="search-section" aria-label={title}>
      <h2>
        {title} <span className="search-section-count">{count}</span>
      </h2>
      {children}
    </section>
  );
}

function FullResults({
  results,
  category,
  failed,
  onAdd,
  onOpen,
}: {
  results: SearchResults;
  category: SearchCategory;
  failed: boolean;
  onAdd: (track: Track) => void;
  onOpen: (item: CatalogItem) => void;
}) {
  const shown: ReactNode[] = [];
  if (category === 'all' && results.tracks.length > 0) {
    shown.push(
      <Section key="tracks" title="Треки" count={results.tracks.length}>
        <TrackTable tracks={results.tracks} onAdd={onAdd} toggleActive />
      </Section>,
    );
  }
  for (const [key, title] of SECTIONS) {
    const items = results[key];
    if ((category !== 'all' && category !== key) || items.length === 0) continue;
    shown.push(
      <Section key={key} title={title} count={items.length}>
        <ul className="catalog-results">
          {items.map((item) => (
            <CatalogResult key={`${item.sourceProvider}:${item.id}`} item={item} onOpen={onOpen} />
          ))}
        </ul>
      </Section>,
    );
  }
  if (shown.length === 0 && failed) return null;
  if (shown.length === 0)
    return <EmptyState icon={SearchX} title="Ничего не нашлось" text="Попробуйте изменить запрос." />;
  return <>{shown}</>;
}

export function SearchView({ onAdd, onOpenCollection }: SearchViewProps) {
  const userId = appStore((s) => s.session?.user.id ?? '');
  const searchQuery = appStore((s) => s.searchQuery);
  const submitted = appStore((s) => s.searchSubmittedQuery);
  const category = appStore((s) => s.searchCategory);
  const routeVersion = appStore((s) => s.routeVersion);
  const search = useSearch(userId);
  const { results, loading, error, hint } = search;
  const [focused, setFocused] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const suggestionList = useRef<HTMLDivElement>(null);
  const root = useRef<HTMLElement>(null);

  useEffect(() => {
    if (!appStore.getState().searchSubmittedQuery) field.current?.focus();
  }, []);

  // Full results open at the place the route remembers.
  useEffect(() => {
    if (loading || results.mode !== 'full') return;
    const content = root.current?.closest('.content');
    if (content) content.scrollTo({ top: appStore.getState().routeScroll, behavior: 'instant' });
  }, [loading, results.mode, results.last, category, routeVersion]);

  const typed = normalizeSpaces(searchQuery).toLocaleLowerCase();
  const visibleHistory = focused
    ? search.history.filter((entry) => normalizeSpaces(entry).toLocaleLowerCase().includes(typed))
    : search.history;
  const showHistory =
    visibleHistory.length > 0 &&
    (!submitted || searchQuery !== submitted) &&
    (focused || searchQuery.trim().length < 2);

  const suggestionButtons = () =>
    Array.from(suggestionList.current?.querySelectorAll<HTMLButtonElement>('button') ?? []);
  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'ArrowDown') return;
    const first = suggestionButtons()[0];
    if (!first) return;
    event.preventDefault();
    first.focus();
  };
  const onSuggestionKey = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    const buttons = suggestionButtons();
    if (event.key === 'ArrowDown') buttons[Math.min(index + 1, buttons.length - 1)]?.focus();
    else if (index === 0) field.current?.focus();
    else buttons[index - 1]?.focus();
  };
  // History and suggestion presses keep the focus in the field.
  const keepFocus = (event: MouseEvent) => event.preventDefault();

  return (
    <section className="search-view" ref={root}>
      <h1>Поиск</h1>
      <div className="library-tabs search-providers" role="group" aria-label="Источник поиска">
        {SEARCH_PROVIDERS.map((word) => (
          <button
            key={word}
            type="button"
            className={word === search.provider ? 'library-tab active' : 'library-tab'}
            aria-pressed={word === search.provider}
            onClick={() => word !== search.provider && search.chooseProvider(word)}
          >
            <ProviderLogo provider={word} size={20} />
            {providerName(word)}
          </button>
        ))}
      </div>
      <FormBox
        role="search"
        className="search-form"
        onSubmit={(event) => {
          event.preventDefault();
          search.submit();
        }}
      >
        <Search size={18} aria-hidden="true" />
        <input
          ref={field}
          id="music-search"
          type="search"
          aria-label="Поиск музыки"
          placeholder="Что хотите послушать?"
          maxLength={SEARCH_LIMIT}
          autoComplete="off"
          value={searchQuery}
          onChange={(event) => setAppState({ searchQuery: event.target.value })}
          onKeyDown={onFieldKey}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
        />
        {searchQuery !== '' && (
          <IconButton
            label="Очистить поиск"
            onMouseDown={keepFocus}
            onClick={() => {
              search.clear();
              field.current?.focus();
            }}
          >
            <X size={16} aria-hidden="true" />
          </IconButton>
        )}
        <button type="submit" className="primary-button" disabled={searchQuery.trim().length < 2}>
          Найти
        </button>
      </FormBox>
      {showHistory && (
        <section className="search-history" aria-label="История поиска">
          <h2>История поиска</h2>
          <ul>
            {visibleHistory.map((entry) => (
              <li key={entry}>
                <button
                  type="button"
                  className="search-history-entry"
                  onMouseDown={keepFocus}
                  onClick={() => {
                    search.submit(entry);
                    field.current?.focus();
                  }}
                >
                  <Clock size={15} aria-hidden="true" />
                  {entry}
                </button>
                <IconButton
                  label={`Удалить запрос ${entry}`}
                  onMouseDown={keepFocus}
                  onClick={() => search.removeHistory(entry)}
                >
                  <X size={14} aria-hidden="true" />
                </IconButton>
              </li>
            ))}
          </ul>
        </section>
      )}
      {results.mode === 'full' && (
        <div className="search-categories">
          <div className="library-tabs" role="group" aria-label="Категории результатов">
            {CATEGORIES.map(([word, label]) => (
              <button
                key={word}
                type="button"
                className={word === category ? 'library-tab active' : 'library-tab'}
                aria-pressed={word === category}
                onClick={() => setAppState({ searchCategory: word })}
              >
                {label}
              </button>
            ))}
          </div>
          <IconButton label="Обновить результаты" disabled={loading} onClick={search.refresh}>
            <RefreshCw size={16} aria-hidden="true" />
          </IconButton>
        </div>
      )}
      {loading ? (
        <LoadingLine />
      ) : (
        <>
          {error && (
            <div className="search-error" role="alert">
              <AlertCircle size={16} aria-hidden="true" />
              <span>{error}</span>
              <button type="button" className="secondary-button" onClick={search.retry}>
                Повторить поиск
              </button>
            </div>
          )}
          {hint && (
            <p className="search-hint" role="status">
              {hint}
            </p>
          )}
          {results.mode === 'suggest' && (
            <div className="search-suggestions" ref={suggestionList}>
              {results.suggestions.map((suggestion, index) => (
                <button
                  key={`${suggestion.query}:${index}`}
                  type="button"
                  className="search-suggestion"
                  onMouseDown={keepFocus}
                  onKeyDown={(event) => onSuggestionKey(event, index)}
                  onClick={() => {
                    search.submit(suggestion.query);
                    field.current?.focus();
                  }}
                >
                  <Search size={15} aria-hidden="true" />
                  <span>{suggestion.output || suggestion.query}</span>
                  <ArrowRight size={15} aria-hidden="true" />
                </button>
              ))}
              {results.suggestions.length === 0 && !error && searchQuery.trim().length >= 2 && (
                <p className="search-hint">Подсказок нет. Нажмите «Найти», чтобы выполнить полный поиск.</p>
              )}
            </div>
          )}
          {results.mode === 'full' && (
            <FullResults
              results={results}
              category={category}
              failed={!!error}
              onAdd={onAdd}
              onOpen={onOpenCollection}
            />
          )}
        </>
      )}
    </section>
  );
}
