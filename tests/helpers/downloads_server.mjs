// A loopback HTTPS peer for the download tests: audio, HLS playlists and
// segments, the service's track and playback-link endpoints, and faults.
// Usage: node downloads_server.mjs CERT KEY [FILES]; prints "PORT <n>" when ready. FILES: a
// folder of files a test made, served as /files/NAME.
import https from 'node:https';
import fs from 'node:fs';

const [cert, key, files] = process.argv.slice(2);
const log = [];
const gates = new Map(); // name -> response waiting for release
const sent = {}; // path -> the most body bytes one answer that never ends wrote
let base = '';

function bytes(n, head = 'ID3') {
  const b = Buffer.alloc(n);
  for (let i = 0; i < n; i++) b[i] = (i * 31 + 7) & 0xff;
  Buffer.from(head, 'binary').copy(b);
  return b;
}
const FULL = bytes(300 * 1024);
const INIT = Buffer.concat([Buffer.from([0, 0, 0, 0x18]), Buffer.from('ftypiso6'), bytes(12, '\0')]);
const TS = bytes(4096, '\x47\x40\x11\x10');
const COVER = bytes(2048, '\xff\xd8\xff');

function send(res, status, type, body, extra = {}) {
  const headers = { ...extra };
  if (type) headers['Content-Type'] = type;
  headers['Content-Length'] = Buffer.byteLength(body);
  res.writeHead(status, headers);
  res.end(body);
}

const routes = {
  '/audio/full.mp3': (req, res) => send(res, 200, 'audio/mpeg', FULL),
  '/audio/nolength.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
    res.write(FULL.subarray(0, 1000));
    setTimeout(() => res.end(FULL.subarray(1000)), 20);
  },
  '/audio/empty.mp3': (req, res) => send(res, 200, 'audio/mpeg', Buffer.alloc(0)),
  '/audio/short.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': 1000 });
    res.write(FULL.subarray(0, 500), () => setTimeout(() => res.socket.destroy(), 20));
  },
  '/audio/playlist': (req, res) => send(res, 200, 'application/vnd.apple.mpegurl', '#EXTM3U\n'),
  '/audio/sneaky.mp3': (req, res) => send(res, 200, 'audio/mpeg', '\n  \t#EXTM3U\n#EXTINF:1,\nx.ts\n'),
  '/audio/missing.mp3': (req, res) => send(res, 404, 'text/plain', 'no'),
  '/audio/stall.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': 100000 });
    res.write(FULL.subarray(0, 100));
  },
  '/audio/slow.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': FULL.length });
    let at = 0;
    const timer = setInterval(() => {
      if (at >= 200 * 1024) return; // then stays silent
      res.write(FULL.subarray(at, at + 8192));
      at += 8192;
    }, 50);
    res.on('close', () => clearInterval(timer));
  },
  // The whole file in pieces over about a second.
  '/audio/paced.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': FULL.length });
    let at = 0;
    const timer = setInterval(() => {
      res.write(FULL.subarray(at, at + 8192));
      at += 8192;
      if (at >= FULL.length) {
        clearInterval(timer);
        res.end();
      }
    }, 25);
    res.on('close', () => clearInterval(timer));
  },
  // Never ends on its own: a piece every 50 ms, far from the announced length.
  '/audio/endless.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'Content-Length': 1 << 30 });
    const timer = setInterval(() => res.write(FULL.subarray(0, 8192)), 50);
    res.on('close', () => clearInterval(timer));
  },
  '/art/cover.jpg': (req, res) => send(res, 200, 'image/jpeg', COVER),
  '/art/page.html': (req, res) => send(res, 200, 'text/html', '<html></html>'),
  '/hls/master.m3u8': (req, res) =>
    send(res, 200, 'application/vnd.apple.mpegurl',
      '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nv1/index.m3u8\n' +
      '#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=900000,BANDWIDTH=256000\r\nv2/index.m3u8\r\n'),
  '/hls/v2/index.m3u8': (req, res) =>
    send(res, 200, 'application/vnd.apple.mpegurl',
      '#EXTM3U\n#EXT-X-MAP:URI="../init.mp4"\n#EXTINF:2,\nseg1.m4s\n#EXTINF:2,\n/hls/v2/seg2.m4s\n#EXT-X-ENDLIST\n'),
  // A stream link that redirects to the master playlist in another folder.
  '/links/stream.m3u8': (req, res) => send(res, 302, 'text/plain', 'moved', { Location: '/hls/master.m3u8' }),
  '/hls/init.mp4': (req, res) => send(res, 200, 'video/mp4', INIT),
  '/hls/v2/seg1.m4s': (req, res) => send(res, 200, 'video/iso.segment', FULL.subarray(0, 5000)),
  '/hls/v2/seg2.m4s': (req, res) => send(res, 200, 'video/iso.segment', FULL.subarray(5000, 9000)),
  '/hls/ts.m3u8': (req, res) => send(res, 200, 'audio/mpegurl', '#EXTM3U\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n'),
  '/hls/a.ts': (req, res) => send(res, 200, 'video/mp2t', TS),
  '/hls/b.ts': (req, res) => send(res, 200, 'video/mp2t', TS),
  '/hls/aes.m3u8': (req, res) =>
    send(res, 200, 'audio/mpegurl', '#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI="k.key"\n#EXTINF:2,\na.ts\n'),
  // Bodies with no end, as fast as the reader takes them.
  '/endless/audio.mp3': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'audio/mpeg' });
    endless(res, FULL.subarray(0, 64 * 1024));
  },
  '/endless/playlist.m3u8': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'application/vnd.apple.mpegurl' });
    endless(res, Buffer.from('#EXTM3U\n' + '#EXTINF:1,\nseg.ts\n'.repeat(4096)));
  },
  '/endless/segments.m3u8': (req, res) =>
    send(res, 200, 'application/vnd.apple.mpegurl', '#EXTM3U\n#EXTINF:2,\nsegment.m4s\n'),
  '/endless/segment.m4s': (req, res) => {
    res.writeHead(200, { 'Content-Type': 'video/iso.segment' });
    endless(res, Buffer.concat([INIT, FULL.subarray(0, 64 * 1024)]));
  },
  // A playlist that never answers.
  '/hls/silent.m3u8': () => {},
  '/__log': (req, res) =>
    send(res, 200, 'application/json', JSON.stringify({ log, waiting: [...gates.keys()], sent })),
  '/hls/bad-gateway.m3u8': (req, res) => send(res, 502, 'text/html', '<html><body>Bad Gateway</body></html>'),
};

// A service answer that never ends: JSON that opens a text and goes on
// until the peer goes away, or 64 MiB were written. Counts what was written.
function endlessAnswer(req, res) {
  const path = new URL(req.url, base).pathname;
  const piece = Buffer.alloc(64 * 1024, 'a');
  let written = 0;
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.write('{"data":{"streamUrl":"');
  const more = () => {
    while (!res.destroyed && written < 64 * 1024 * 1024) {
      written += piece.length;
      sent[path] = Math.max(sent[path] ?? 0, written);
      if (!res.write(piece)) return;
    }
  };
  res.on('drain', more);
  more();
}

// What a track refresh answers for ids of a kind (their first letters).
function refreshed(id) {
  const link = `${base}/audio/full.mp3`;
  // Tracks whose id starts with "r" come back with a working link.
  if (id.startsWith('r')) return { refreshed: true, updatedAt: '2026-02-03T04:05:06.000Z', streamUrl: link };
  let deep = 1;
  for (let i = 0; i < 200; i++) deep = [deep];
  if (id.startsWith('misfit')) {
    return { title: { text: 'x' }, artist: ['A', 'B'], durationMs: '1000', available: 'yes', deep,
             artworkUrl: null, updatedAt: '2026-02-03T04:05:06.000Z', streamUrl: link };
  }
  if (id.startsWith('long')) return { title: 'x'.repeat(100 * 1024), artist: '', streamUrl: link };
  if (id.startsWith('huge')) return { title: 'x'.repeat(10 * 1024 * 1024), streamUrl: link };
  return { refreshed: true };
}

// Writes `piece` again and again until the peer goes away.
function endless(res, piece) {
  const more = () => {
    while (!res.destroyed && res.write(piece)) {}
  };
  res.on('drain', more);
  more();
}

// Playlists whose next address redirects to a plain listener on `port`.
function viaPlainHttp(port, name) {
  const hop = `/to-http/${port}`;
  const playlists = {
    'master.m3u8': `#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n${hop}/variant.m3u8\n`,
    'init.m3u8': `#EXTM3U\n#EXT-X-MAP:URI="${hop}/init.mp4"\n#EXTINF:2,\n/hls/v2/seg1.m4s\n`,
    'segment.m3u8': `#EXTM3U\n#EXTINF:2,\n${hop}/seg1.m4s\n`,
  };
  return playlists[name];
}

function handle(req, res, body) {
  const url = new URL(req.url, base);
  log.push({ method: req.method, path: url.pathname, auth: req.headers.authorization ?? null,
             accept: req.headers.accept ?? null, type: req.headers['content-type'] ?? null, body });
  const route = routes[url.pathname];
  if (route) return route(req, res);
  let m;
  // A redirect from https to a plain listener of the test's on loopback.
  if ((m = /^\/to-http\/(\d+)(\/.*)$/.exec(url.pathname))) {
    return send(res, 302, 'text/plain', 'moved', { Location: `http://127.0.0.1:${m[1]}${m[2]}` });
  }
  if ((m = /^\/via-http\/(\d+)\/([\w.]+)$/.exec(url.pathname)) && viaPlainHttp(m[1], m[2])) {
    return send(res, 200, 'application/vnd.apple.mpegurl', viaPlainHttp(m[1], m[2]));
  }
  if ((m = /^\/r\/(\d+)$/.exec(url.pathname))) {
    const n = Number(m[1]);
    if (n === 0) return send(res, 200, 'audio/mpeg', FULL);
    return send(res, 302, 'text/plain', 'moved', { Location: `/r/${n - 1}` });
  }
  // Held until released: audio, or a cover.
  if ((m = /^\/gate\/(\w+)\.(mp3|jpg)$/.exec(url.pathname))) {
    gates.set(m[1], { res, cover: m[2] === 'jpg' });
    return;
  }
  if ((m = /^\/__release\/(\w+)$/.exec(url.pathname))) {
    const waiting = gates.get(m[1]);
    gates.delete(m[1]);
    if (waiting?.cover) send(waiting.res, 200, 'image/jpeg', COVER);
    else if (waiting) send(waiting.res, 200, 'audio/mpeg', FULL.subarray(0, 4000));
    return send(res, 200, 'text/plain', waiting ? 'released' : 'none');
  }
  if (files && (m = /^\/files\/([\w.-]+)$/.exec(url.pathname))) {
    const type = m[1].endsWith('.m3u8') ? 'application/vnd.apple.mpegurl' : 'audio/mpeg';
    if (!fs.existsSync(`${files}/${m[1]}`)) return send(res, 404, 'text/plain', 'no');
    return send(res, 200, type, fs.readFileSync(`${files}/${m[1]}`));
  }
  // The service: /api/tracks/{id} and /api/tracks/{id}/{source}-playback.
  if ((m = /^\/api\/tracks\/([^/]+)\/(\w+)-playback$/.exec(url.pathname)) && req.method === 'POST') {
    if (req.headers.authorization !== 'Bearer secret-token') return send(res, 401, 'application/json', '{}');
    const id = decodeURIComponent(m[1]);
    if (id.startsWith('nolink')) return send(res, 200, 'application/json', '{"data":{}}');
    // A Wi-Fi sign-in page in place of the service's answer.
    if (id.startsWith('html')) return send(res, 200, 'text/html', '<html><body>Вход в сеть</body></html>');
    if (id.startsWith('endless')) return endlessAnswer(req, res);
    return send(res, 200, 'application/json', JSON.stringify({ data: { streamUrl: `${base}/audio/full.mp3` } }));
  }
  if ((m = /^\/api\/tracks\/([^/]+)$/.exec(url.pathname))) {
    if (decodeURIComponent(m[1]).startsWith('endless')) return endlessAnswer(req, res);
    return send(res, 200, 'application/json', JSON.stringify({ data: refreshed(decodeURIComponent(m[1])) }));
  }
  send(res, 404, 'text/plain', 'not found');
}

const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => handle(req, res, Buffer.concat(chunks).toString()));
});
server.listen(0, '127.0.0.1', () => {
  base = `https://127.0.0.1:${server.address().port}`;
  process.stdout.write(`PORT ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
