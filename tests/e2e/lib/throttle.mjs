// A slow link to the stand-in service: an HTTPS proxy in front of it (the service's own
// certificate, so the program trusts it as it trusts the service) that holds every request
// for a latency, sends every answer at a bandwidth, and counts the requests for each
// address. Answers naming the service's origin name the proxy's instead, so the media and
// HLS requests those answers lead to come through it too. The program is pointed at it
// with `env`.
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

import * as service from './service.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TEXT = /json|mpegurl|text|javascript/i;

export class Throttle {
  // { latencyMs, jitterMs, bitsPerSecond } (all changeable later through `link`).
  static async start(link = {}) {
    const t = new Throttle(link);
    await t.listen();
    return t;
  }

  constructor(link) {
    this.link = { latencyMs: 0, jitterMs: 0, bitsPerSecond: 0, ...link };
    this.counts = new Map();
    this.log = [];
    this.upstream = new URL(service.origin);
    this.ca = fs.readFileSync(process.env.ZVK_CA_FILE);
  }

  async listen() {
    const tls = path.dirname(process.env.ZVK_CA_FILE);
    this.server = https.createServer(
      { key: fs.readFileSync(path.join(tls, 'server.key')), cert: fs.readFileSync(path.join(tls, 'server.pem')) },
      (req, res) => void this.handle(req, res).catch(() => res.destroy()),
    );
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.origin = `https://127.0.0.1:${this.server.address().port}`;
  }

  // What the program is started with to go through the proxy.
  get env() {
    return { ZVK_API_BASE: `${this.origin}/api` };
  }

  // How many requests an address (its path, without the query) has had.
  requests(pathname) {
    return this.counts.get(pathname) ?? 0;
  }

  async handle(req, res) {
    const pathname = new URL(req.url, this.origin).pathname;
    this.counts.set(pathname, this.requests(pathname) + 1);
    this.log.push({ at: Date.now(), pathname, range: req.headers.range ?? null });
    const { latencyMs, jitterMs } = this.link;
    await sleep(Math.max(0, latencyMs + (Math.random() * 2 - 1) * jitterMs));
    const body = await new Promise((resolve, reject) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => resolve(Buffer.concat(chunks)));
      req.on('error', reject);
    });
    const headers = { ...req.headers, host: this.upstream.host, 'accept-encoding': 'identity' };
    if (headers.origin === this.origin) headers.origin = service.origin;
    const up = await new Promise((resolve, reject) => {
      const r = https.request(
        new URL(req.url, service.origin),
        { method: req.method, headers, ca: this.ca },
        resolve,
      );
      r.on('error', reject);
      r.end(body);
    });
    const out = { ...up.headers };
    const type = String(out['content-type'] ?? '');
    if (TEXT.test(type)) {
      const chunks = [];
      for await (const c of up) chunks.push(c);
      const text = Buffer.concat(chunks).toString('utf8').replaceAll(service.origin, this.origin);
      const bytes = Buffer.from(text);
      out['content-length'] = String(bytes.length);
      if (out.location) out.location = String(out.location).replace(service.origin, this.origin);
      res.writeHead(up.statusCode, out);
      await this.send(res, bytes);
      res.end();
      return;
    }
    if (out.location) out.location = String(out.location).replace(service.origin, this.origin);
    res.writeHead(up.statusCode, out);
    for await (const c of up) {
      if (res.destroyed) {
        up.destroy();
        return;
      }
      await this.send(res, c);
    }
    res.end();
  }

  // Writes `bytes` at the link's bandwidth, in pieces of a twentieth of a second.
  async send(res, bytes) {
    const rate = this.link.bitsPerSecond / 8;
    if (!rate) {
      if (!res.write(bytes)) await new Promise((r) => res.once('drain', r));
      return;
    }
    const piece = Math.max(512, Math.floor(rate / 20));
    for (let at = 0; at < bytes.length && !res.destroyed; at += piece) {
      res.write(bytes.subarray(at, at + piece));
      await sleep((Math.min(piece, bytes.length - at) / rate) * 1000);
    }
  }

  async close() {
    this.server.closeAllConnections?.();
    await new Promise((r) => this.server.close(r));
  }
}
