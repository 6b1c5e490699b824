import './statistics.css';
export { StatisticsPanel } from './StatisticsPanel';
export { ListeningChart } from './ListeningChart';
