import { startPlayer } from '../player';
import { MainLayout } from './MainLayout';

startPlayer();

export function App() {
  return <MainLayout />;
}
