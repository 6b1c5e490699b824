// The desktop's media controls as playerctl reads them over the session bus.
import { spawnSync } from 'node:child_process';

// playerctl's output, trimmed ('' when it printed nothing).
export function playerctl(...args) {
  return spawnSync('playerctl', args, { encoding: 'utf8', timeout: 10000 }).stdout?.trim() ?? '';
}

// The program's MPRIS player name, once it is on the bus.
export const mediaPlayer = () => playerctl('-l').split('\n').find((p) => p === 'zvk' || p.startsWith('zvk.'));
