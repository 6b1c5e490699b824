// Sound heard through the player's deck graph in WebKitGTK (the shell's engine), recorded
// from a PulseAudio null sink. Plays a marked tone through the engine (a "downloads" entry,
// so no service is needed; --graph turns the equaliser on, --plain uses a bare element), records the sink's monitor, and compares what was heard with
// the position the page showed. Run: node tests/e2e/player-webkit-probe.mjs (needs web/dist,
// pulseaudio, parec, xvfb-run and the WebKitGTK MiniBrowser). Prints a JSON summary.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const WEB = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
const DIST = join(WEB, 'dist');
const RATE = 48_000;
const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const BEEPS = [1, 2, 3, 4];
const plain = process.argv.includes('--plain'); // a bare <audio>, for comparison
const graph = process.argv.includes('--graph'); // the equaliser on, so the deck goes through Web Audio

function toneWav() {
  const seconds = 6;
  const frames = RATE * seconds;
  const buf = Buffer.alloc(44 + frames * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + frames * 2, 4);
  buf.write('WAVEfmt ', 8);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(RATE, 24);
  buf.writeUInt32LE(RATE * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i += 1) {
    const t = i / RATE;
    const on = t < 0.25 || BEEPS.some((k) => t >= k && t < k + 0.04);
    buf.writeInt16LE(on ? Math.round(16000 * Math.sin(2 * Math.PI * 1000 * t)) : 0, 44 + i * 2);
  }
  return buf;
}

const chunk = (name) => readdirSync(join(DIST, 'assets')).find((f) => f.startsWith(`${name}-`) && f.endsWith('.js'));

const page = `<!doctype html><meta charset="utf-8"><button id="go" style="position:fixed;z-index:9;left:0;top:0;width:300px;height:100px">go</button><div id="root"></div><script type="module">
await new Promise((r) => document.getElementById('go').addEventListener('click', r, { once: true }));
const samples = [];
let stage = 'start';
window.addEventListener('error', (e) => report({ ok: false, error: 'error: ' + e.message }));
window.addEventListener('unhandledrejection', (e) => report({ ok: false, error: 'rejection: ' + e.reason }));
setTimeout(() => report({ ok: false, error: 'stuck at ' + stage }), 15000);
const report = (extra) => fetch('/report', { method: 'POST', body: JSON.stringify({ samples, ...extra }) });
try {
  if (${plain}) {
    const audio = new Audio('/tone.wav');
    setInterval(() => samples.push([performance.timeOrigin + performance.now(), audio.currentTime]), 5);
    await audio.play();
  } else {
    stage = 'import';
    const store = await import('/assets/${chunk('store')}');
    const profile = await import('/assets/${chunk('profile')}');
    stage = 'start';
    const player = profile.startPlayer();
    stage = 'ready';
    // The page's own start-up has no service here; give it a moment, then sign the probe in.
    for (let i = 0; i < 150 && !store.appStore.getState().ready; i += 1) await new Promise((r) => setTimeout(r, 20));
    store.setAppState({ session: { token: 'probe', user: { id: 'probe', username: 'probe', displayName: 'Probe' } }, ready: true });
    if (${graph}) store.setAppState((s) => ({ settings: { ...s.settings, eqEnabled: true, bands: Array(10).fill(0), preamp: 0 } }));
    const ctx = player.audioContext();
    setInterval(() => { const a = player.audio; samples.push([performance.timeOrigin + performance.now(), a ? a.currentTime : -1, ctx.currentTime]); }, 5);
    // After the track, one beep made inside the audio context: the context's own delay.
    setTimeout(() => {
      const osc = ctx.createOscillator();
      osc.frequency.value = 2000;
      osc.connect(ctx.destination);
      const at = ctx.currentTime + 0.3;
      osc.start(at);
      osc.stop(at + 0.05);
      window.__probe = { oscillatorAt: at, baseLatency: ctx.baseLatency, outputLatency: ctx.outputLatency, sampleRate: ctx.sampleRate };
    }, 7000);
    stage = 'play';
    player.playTracks([{ id: 'probe-tone', artist: 'Probe', title: 'Tone', streamUrl: location.origin + '/tone.wav', durationMs: 6000 }], 0, 'downloads');
  }
  setTimeout(() => report({ ok: true, ...(window.__probe ?? {}) }), 8500);
} catch (e) { report({ ok: false, error: String(e) }); }
</script>`;

const types = { '.js': 'text/javascript', '.css': 'text/css', '.wav': 'audio/wav', '.html': 'text/html' };

async function main() {
  const tone = toneWav();
  let resolveReport;
  const reported = new Promise((r) => (resolveReport = r));
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (req.method === 'POST' && url.pathname === '/report') {
      let body = '';
      req.on('data', (d) => (body += d));
      req.on('end', () => {
        res.end('ok');
        resolveReport(JSON.parse(body));
      });
      return;
    }
    let body;
    let type = 'text/html';
    if (url.pathname === '/') body = page;
    else if (url.pathname === '/tone.wav') {
      body = tone;
      type = 'audio/wav';
      const range = /bytes=(\d+)-(\d*)/.exec(req.headers.range ?? '');
      if (range) {
        const start = Number(range[1]);
        const end = range[2] ? Number(range[2]) : tone.length - 1;
        res.writeHead(206, { 'Content-Type': type, 'Accept-Ranges': 'bytes', 'Content-Range': `bytes ${start}-${end}/${tone.length}`, 'Content-Length': end - start + 1 });
        res.end(tone.subarray(start, end + 1));
        return;
      }
    } else {
      try {
        body = readFileSync(join(DIST, url.pathname.replace(/\.\.+/g, '')));
        type = types[extname(url.pathname)] ?? 'application/octet-stream';
      } catch {
        res.writeHead(404).end();
        return;
      }
    }
    res.writeHead(200, { 'Content-Type': type, 'Accept-Ranges': 'bytes' });
    res.end(body);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const runtime = mkdtempSync(join(tmpdir(), 'zvk-pulse-'));
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, PULSE_RUNTIME_PATH: runtime, PULSE_SERVER: `unix:${runtime}/native` };
  const children = [];
  const start = (cmd, args) => {
    const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    if (process.env.ZVK_PROBE_LOG) child.stderr.on('data', (d) => process.stderr.write(`[${cmd}] ${d}`));
    children.push(child);
    return child;
  };
  try {
    start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--log-target=stderr',
      '-L', `module-native-protocol-unix socket=${runtime}/native auth-anonymous=1`,
      '-L', `module-null-sink sink_name=probe rate=${RATE} channels=1`,
      '-L', 'module-always-sink']);
    for (let i = 0; i < 100; i += 1) {
      const ok = await new Promise((r) => spawn('pactl', ['info'], { env }).on('exit', (c) => r(c === 0)));
      if (ok) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => spawn('pactl', ['set-default-sink', 'probe'], { env }).on('exit', r));
    const rec = start('parec', ['-d', 'probe.monitor', '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=5', '--raw']);
    const chunks = [];
    let received = 0;
    let offset = Number.POSITIVE_INFINITY; // wall time of sample 0, from the least delayed chunk
    rec.stdout.on('data', (d) => {
      chunks.push(d);
      received += d.length / 2;
      offset = Math.min(offset, Date.now() - (received / RATE) * 1000);
    });
    await new Promise((r) => setTimeout(r, 500));
    // Audible autoplay needs a real gesture: WebDriver's click is one.
    const driverPort = 20000 + Math.floor(Math.random() * 20000);
    start('xvfb-run', ['-a', 'WebKitWebDriver', `--port=${driverPort}`]);
    const wd = async (method, path, body) => {
      const r = await fetch(`http://127.0.0.1:${driverPort}${path}`, { method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body) });
      return (await r.json()).value;
    };
    for (let i = 0; i < 100; i += 1) {
      try {
        await wd('GET', '/status');
        break;
      } catch {
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    const session = await wd('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } } },
    });
    const id = session.sessionId;
    await wd('POST', `/session/${id}/url`, { url: origin });
    const button = await wd('POST', `/session/${id}/element`, { using: 'css selector', value: '#go' });
    await wd('POST', `/session/${id}/element/${Object.values(button)[0]}/click`, {});
    const result = await Promise.race([reported, new Promise((r) => setTimeout(() => r({ ok: false, error: 'no report' }), 60_000))]);
    const pcm = Buffer.concat(chunks);
    const samples = new Int16Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.length / 2));
    // Bursts: 2.5 ms windows above a threshold.
    const win = RATE / 400;
    const bursts = [];
    let inBurst = false;
    for (let i = 0; i + win <= samples.length; i += win) {
      let peak = 0;
      for (let j = i; j < i + win; j += 1) peak = Math.max(peak, Math.abs(samples[j]));
      const loud = peak > 3000;
      if (loud && !inBurst) bursts.push({ start: i, end: i + win });
      if (loud) bursts[bursts.length - 1].end = i + win;
      inBurst = loud;
    }
    const heard = bursts.map((b) => ({ at: offset + (b.start / RATE) * 1000, seconds: (b.end - b.start) / RATE }));
    const shownAt = (wall) => {
      let best = null;
      for (const [t, pos] of result.samples ?? []) if (t <= wall && pos >= 0) best = pos + (wall - t) / 1000;
      return best;
    };
    const markers = [0, ...BEEPS];
    // The context's clock when the oscillator beep (the burst after the track's) was heard.
    const contextAt = (wall) => {
      let best = null;
      for (const [t, , c] of result.samples ?? []) if (t <= wall && c !== undefined) best = c + (wall - t) / 1000;
      return best;
    };
    const oscillator = !plain && heard.length > markers.length ? heard[markers.length] : null;
    const contextDelay = oscillator && result.oscillatorAt !== undefined ? contextAt(oscillator.at) - result.oscillatorAt : null;
    const summary = {
      engine: plain ? 'plain <audio>' : graph ? 'deck through the Web Audio graph' : 'deck (equaliser and normaliser off)',
      page: result.ok ? 'ok' : result.error,
      bursts: heard.map((h) => ({ seconds: Number(h.seconds.toFixed(3)), shownWhenHeard: h.at && shownAt(h.at) !== null ? Number(shownAt(h.at).toFixed(3)) : null })),
      openingToneHeard: heard[0] ? Number(heard[0].seconds.toFixed(3)) : 0,
      contextDelay: contextDelay === null ? null : Number(contextDelay.toFixed(3)),
      reportedLatency: plain ? null : { base: result.baseLatency, output: result.outputLatency, sampleRate: result.sampleRate },
      offsets: heard.length >= markers.length ? heard.map((h, i) => Number((shownAt(h.at) - markers[i]).toFixed(3))) : null,
    };
    console.log(JSON.stringify(summary, null, 2));
    await wd('DELETE', `/session/${id}`).catch(() => undefined);
  } finally {
    for (const child of children.reverse()) child.kill('SIGTERM');
    server.close();
    rmSync(runtime, { recursive: true, force: true });
  }
}

await main();
