import { appUrl } from '../frame';

// Share page root; the share work fills this in.
export function SharePage() {
  return (
    <div className="share-page">
      <header className="public-header">
        <div className="window-brand">
          <img src={appUrl('icon.png')} alt="" />
          ZVK
        </div>
      </header>
    </div>
  );
}
