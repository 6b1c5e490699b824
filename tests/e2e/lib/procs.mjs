// Memory and file descriptors of a process and its descendants (the program's
// web processes), read from /proc, and the summary of a series of samples.
import fs from 'node:fs';

export function parentOf(pid) {
  try {
    // The name in parentheses may hold spaces: the fields start after the last ')'.
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
  } catch {
    return 0;
  }
}

// The process's short name (`/proc/PID/comm`), or `gone` once it has ended.
export function processName(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return 'gone';
  }
}

// The process and every descendant of it, the process first.
export function processTree(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const walk = (pid) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return tree;
}

// The process's proportional set size in KiB; 0 once it has ended.
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// PSS shares each page among the processes that map it, so it moves when
// other programs map the same libraries; so does USS, as a library's pages
// count as private while no other process maps them. Anonymous memory (heaps,
// the script engine's, buffers) is the process's own whatever else runs.
function memoryMiB(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kB = (field) => Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
  return { pss: kB('Pss') / 1024, uss: (kB('Private_Clean') + kB('Private_Dirty')) / 1024, anon: kB('Anonymous') / 1024 };
}

// { pssMiB, ussMiB, anonMiB, fds, processes: [{ pid, name, pssMiB, ussMiB, anonMiB, fds }] } of the live processes of `pids`.
export function sampleTree(pids) {
  const processes = [];
  for (const pid of pids) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const memory = memoryMiB(pid);
      processes.push({
        pid,
        name,
        pssMiB: memory.pss,
        ussMiB: memory.uss,
        anonMiB: memory.anon,
        fds: fs.readdirSync(`/proc/${pid}/fd`).length,
      });
    } catch {
      // Ended between the listing and the read.
    }
  }
  return {
    pssMiB: processes.reduce((sum, p) => sum + p.pssMiB, 0),
    ussMiB: processes.reduce((sum, p) => sum + p.ussMiB, 0),
    anonMiB: processes.reduce((sum, p) => sum + p.anonMiB, 0),
    fds: processes.reduce((sum, p) => sum + p.fds, 0),
    processes,
  };
}

const average = (values) => values.reduce((a, b) => a + b, 0) / values.length;

// Least-squares slope of values over their index (per sample).
export function slope(values) {
  if (values.length < 2) return 0;
  const mx = (values.length - 1) / 2;
  const my = average(values);
  let num = 0;
  let den = 0;
  values.forEach((y, x) => {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  });
  return num / den;
}

// The first and last windows' averages (ten samples each, or half the series
// when shorter), the slope per sample over the whole series and its second
// half, and whether the measures stayed flat: the last window's total and
// anonymous memory within 10% of the first's, its descriptors within 8.
export function describeSeries(samples, window = 10) {
  const w = Math.max(1, Math.min(window, Math.floor(samples.length / 2)));
  const measure = (key) => {
    const values = samples.map((s) => s[key]);
    return {
      first: average(values.slice(0, w)),
      last: average(values.slice(-w)),
      slope: slope(values),
      lateSlope: slope(values.slice(Math.floor(values.length / 2))),
    };
  };
  const pss = measure('pssMiB');
  const uss = measure('ussMiB');
  const anon = measure('anonMiB');
  const fds = measure('fds');
  const flat = pss.last <= pss.first * 1.1 && anon.last <= anon.first * 1.1 && fds.last <= fds.first + 8;
  const lines = [
    `total PSS (MiB): first ${w} min avg ${pss.first.toFixed(1)}, last ${w} min avg ${pss.last.toFixed(1)}, ` +
      `slope ${pss.slope.toFixed(3)} MiB/min (second half ${pss.lateSlope.toFixed(3)})`,
    `private memory (USS, MiB): first ${w} min avg ${uss.first.toFixed(1)}, last ${w} min avg ${uss.last.toFixed(1)}, ` +
      `slope ${uss.slope.toFixed(3)} MiB/min (second half ${uss.lateSlope.toFixed(3)})`,
    `anonymous memory (MiB): first ${w} min avg ${anon.first.toFixed(1)}, last ${w} min avg ${anon.last.toFixed(1)}, ` +
      `slope ${anon.slope.toFixed(3)} MiB/min (second half ${anon.lateSlope.toFixed(3)})`,
    `open fds: first ${w} min avg ${fds.first.toFixed(1)}, last ${w} min avg ${fds.last.toFixed(1)}, ` +
      `slope ${fds.slope.toFixed(3)} /min (second half ${fds.lateSlope.toFixed(3)})`,
    `flat: ${flat ? 'yes' : 'NO'}`,
  ];
  return { window: w, pss, uss, anon, fds, flat, lines };
}

// Least-squares line through [x, y] points: its slope (y per unit of x).
export function fitSlope(points) {
  if (points.length < 2) return 0;
  const mx = average(points.map(([x]) => x));
  const my = average(points.map(([, y]) => y));
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den ? num / den : 0;
}

// The process's resident set size in KiB; 0 once it has ended.
export function rssKiB(pid) {
  try {
    const m = /^VmRSS:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// Resident KiB of the process's System V shared memory: the pools a GTK program
// draws its windows through with the X server; 0 once it has ended.
export function xPoolKiB(pid) {
  let total = 0;
  let inPool = false;
  try {
    for (const line of fs.readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
      if (/^[0-9a-f]+-[0-9a-f]+ /.test(line)) inPool = /\s\/SYSV[0-9a-f]+( \(deleted\))?$/.test(line);
      else if (inPool && line.startsWith('Rss:')) total += Number(line.split(/\s+/)[1]);
    }
  } catch {
    return 0;
  }
  return total;
}
