import { createRoot } from 'react-dom/client';

function Root() {
  return (
    <div className="desktop-shell">
      <header className="titlebar">
        <div className="window-brand"><img src="icon.png" alt="" />ZVK</div>
      </header>
      <main className="main-area"><p>ZVK</p></main>
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Root />);
