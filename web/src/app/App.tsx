import { startPlayer } from '../player';
import { MainLayout } from './MainLayout';
import { followMemoryTarget } from './trayRelease';

startPlayer();
followMemoryTarget();

export function App() {
  return <MainLayout />;
}
