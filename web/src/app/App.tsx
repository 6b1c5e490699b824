import { TitleBar } from '../frame';
import { appStore } from '../store';

// The main layout. The views, navigation and player bar arrive with their own work;
// until then the window shows its frame and the notice line.
export function App() {
  const notice = appStore((s) => s.notice);
  return (
    <div className="desktop-shell">
      <TitleBar />
      <nav className="sidebar" aria-label="Навигация" />
      <div className="main-area">
        <div className="content">
          <h1>ZVK</h1>
        </div>
      </div>
      <footer className="player-bar" />
      {notice && (
        <div className="toast" role="status">
          {notice}
        </div>
      )}
    </div>
  );
}
