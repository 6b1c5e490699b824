// One row of the benchmark table: what was measured, our figure, the peer's
// figure in the same run, their ratio and the goal it is held to. Each bench
// prints its rows as it goes and appends them to the run's rows file, which
// table.mjs turns into one table at the end.
import fs from 'node:fs';

// direction 'max': the ratio may not exceed goal; 'min': it may not fall below.
// A goal that is no ratio (a time or a size) comes as its text and whether it was met.
export function row({ measure, ours, peer, peerName, ratio, goal, direction = 'max', note = '', goalText, met: given }) {
  const met =
    given !== undefined ? given : ratio === undefined || goal === undefined ? null : direction === 'max' ? ratio <= goal : ratio >= goal;
  goalText ??= goal === undefined ? undefined : `${direction === 'max' ? '≤' : '≥'} ${goal}`;
  const entry = { measure, ours, peer, peerName, ratio, goal, goalText, direction, met, note };
  const shown = ratio === undefined ? '' : ` ratio ${ratio.toFixed(2)}`;
  const aim = goalText === undefined ? '' : ` (goal ${goalText}${met ? '' : ', missed'})`;
  console.log(`${measure}: ${ours} vs ${peerName} ${peer}${shown}${aim}${note ? ` — ${note}` : ''}`);
  if (process.env.ZVK_BENCH_ROWS) fs.appendFileSync(process.env.ZVK_BENCH_ROWS, `${JSON.stringify(entry)}\n`);
  return entry;
}
