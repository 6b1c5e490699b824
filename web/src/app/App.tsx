import { startPlayer } from '../player';
import { searchViews } from '../search';
import { MainLayout } from './MainLayout';
import { plugViews } from './pluggedViews';
import { followMemoryTarget } from './trayRelease';

startPlayer();
followMemoryTarget();
plugViews(searchViews);

export function App() {
  return <MainLayout />;
}
