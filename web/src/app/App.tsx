import { startPlayer } from '../player';
import { searchViews } from '../search';
import { MainLayout } from './MainLayout';
import { plugViews } from './pluggedViews';

startPlayer();
plugViews(searchViews);

export function App() {
  return <MainLayout />;
}
