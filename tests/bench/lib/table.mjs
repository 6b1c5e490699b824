// Prints the rows of one bench run as a Markdown table.
// Usage: node tests/bench/lib/table.mjs ROWS_FILE
import fs from 'node:fs';

const file = process.argv[2];
const rows = fs.existsSync(file)
  ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l))
  : [];
const cell = (s) => String(s ?? '').replaceAll('|', '\\|');
const lines = [
  '| measure | ZVK | peer | ratio | goal | met |',
  '|---|---|---|---|---|---|',
  ...rows.map((r) => {
    const goal = r.goalText ?? '';
    const met = r.met === null ? '' : r.met ? 'yes' : `no${r.note ? ` (${r.note})` : ''}`;
    const ratio = typeof r.ratio === 'number' ? r.ratio.toFixed(2) : '';
    return `| ${[r.measure, r.ours, `${r.peerName} ${r.peer}`, ratio, goal, met].map(cell).join(' | ')} |`;
  }),
];
console.log(lines.join('\n'));
