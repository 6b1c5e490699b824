// Offline downloads in the real program: a stand-in track downloaded through
// the service, played and sought from the local media endpoint, then removed.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, repo } from './lib/driver.mjs';
import { collect, invoke, pageReady } from './lib/page.mjs';
import * as service from './lib/service.mjs';

const musicFolder = () =>
  path.join(process.env.XDG_DATA_HOME || path.join(process.env.HOME, '.local/share'), 'ru.t7wen.zvk.desktop', 'music');
const filesOf = (localId) => (fs.existsSync(musicFolder()) ? fs.readdirSync(musicFolder()).filter((f) => f.startsWith(localId)) : []);

// A plain loopback request; answers { status, headers, body }.
function get(url, headers = {}) {
  return new Promise((resolve, reject) => {
    http
      .get(url, { headers }, (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      })
      .on('error', reject);
  });
}

describe('offline downloads', { skip: !service.available && 'needs the stand-in service' }, () => {
  let d;
  let session;
  let track;
  let events;
  let stored;
  let mediaBase;
  let other;

  before(async () => {
    session = await service.signInDemo();
    // A Yandex track: the program asks the service for its link with the
    // listener's token, and the link is HLS with MP3 segments.
    const { catalog } = await import(path.join(repo, 'service/dist/src/catalog.js'));
    const fixture = catalog().tracks.find((t) => t.provider === 'yandex' && t.form === 'hls-mp3');
    track = await service.api(`/tracks/${fixture.uuid}`, { token: session.token });
    const second = catalog().tracks.find((t) => t.provider === 'yandex' && t.uuid !== fixture.uuid);
    other = await service.api(`/tracks/${second.uuid}`, { token: session.token });
    d = await Driver.start();
    await pageReady(d);
    await invoke(d, 'session_token_set', { token: session.token });
    events = await collect(d, 'zvk:downloads');
    mediaBase = await d.execute('return window.__ZVK__.mediaBase');
  });
  after(async () => {
    await d?.quit();
  });

  it('downloads with rising progress and hands the page the stored form', async () => {
    await service.control('/requests', { method: 'DELETE' });
    assert.equal(await invoke(d, 'downloads_add', { track }), 'queued');
    const last = await d.waitFor(
      async () => (await events()).findLast((e) => e.jobs.some((j) => j.track.id === track.id && j.status !== 'queued' && j.status !== 'downloading')),
      { what: 'the end of the download', timeout: 60000 },
    );
    const job = last.jobs.find((j) => j.track.id === track.id);
    assert.equal(job.status, 'saved', JSON.stringify(job));
    assert.equal(job.progress, 100);

    const progress = (await events()).flatMap((e) => e.jobs.filter((j) => j.id === job.id && j.status === 'downloading').map((j) => j.progress));
    assert.ok(progress.some((p) => p > 0 && p < 100), `no progress between 0 and 100: ${progress}`);
    assert.ok(progress.every((p, i) => p <= 99 && (i === 0 || p >= progress[i - 1])), `progress: ${progress}`);

    // The link came from the service with the listener's token.
    const asked = (await service.control('/requests?path=/api/tracks/')).filter(
      (r) => decodeURIComponent(r.path) === `/api/tracks/${track.id}/yandex-playback`,
    );
    assert.ok(asked.length >= 1);
    assert.equal(asked[0].authorization, `Bearer ${session.token}`);

    stored = last.tracks.find((t) => t.id === track.id);
    assert.equal(stored.localId, job.id);
    assert.equal(stored.streamUrl, `zvk-media://audio/${stored.localId}`);
    assert.equal(stored.likeBlocked, true);
    for (const key of ['file', 'mime', 'artworkFile']) assert.equal(key in stored, false, key);
    assert.deepEqual(await invoke(d, 'downloads_list'), last.tracks);
    // The audio and its artwork, nothing left half-written.
    const files = filesOf(stored.localId);
    assert.equal(files.length, 2, files.join(', '));
    assert.ok(!files.some((f) => f.endsWith('.part')));
  });

  it('plays the stored track through the loopback form and seeks in it', async () => {
    assert.ok(stored, 'needs the stored track');
    const played = await d.run(
      `const a = new Audio();
       a.src = args[0];
       document.body.append(a);
       await new Promise((resolve, reject) => {
         a.onloadedmetadata = resolve;
         a.onerror = () => reject(new Error('media error ' + (a.error && a.error.code)));
       });
       await a.play();
       const target = a.duration / 2;
       a.currentTime = target;
       await new Promise((r) => a.addEventListener('seeked', r, { once: true }));
       const position = a.currentTime;
       a.pause();
       a.remove();
       return { src: a.src, duration: a.duration, target, position };`,
      [stored.streamUrl],
    );
    assert.equal(played.src, `${mediaBase}audio/${stored.localId}`);
    assert.ok(played.duration > 1, JSON.stringify(played));
    assert.ok(played.position >= played.target - 0.5, JSON.stringify(played));

    // The endpoint answers byte ranges from the stored file.
    const [audioFile] = filesOf(stored.localId).filter((f) => !/art/i.test(f)).sort((a, b) => fs.statSync(path.join(musicFolder(), b)).size - fs.statSync(path.join(musicFolder(), a)).size);
    const bytes = fs.readFileSync(path.join(musicFolder(), audioFile));
    assert.ok(bytes.subarray(0, 3).toString('latin1') === 'ID3' || (bytes[0] === 0xff && bytes[1] > 0xdf), 'an MPEG audio file');
    const url = `${mediaBase}audio/${stored.localId}`;
    const part = await get(url, { range: 'bytes=100-199' });
    assert.equal(part.status, 206);
    assert.equal(part.headers['content-range'], `bytes 100-199/${bytes.length}`);
    assert.deepEqual(part.body, bytes.subarray(100, 200));
    const past = await get(url, { range: `bytes=${bytes.length}-` });
    assert.equal(past.status, 416);
    assert.equal(past.headers['content-range'], `bytes */${bytes.length}`);
    const whole = await get(url);
    assert.equal(whole.status, 200);
    assert.equal(whole.headers['content-type'], 'audio/mpeg');
    assert.deepEqual(whole.body, bytes);
    // Another run's token reads nothing.
    const foreign = await get(url.replace(/\/[0-9a-f]{32}\//, '/00000000000000000000000000000000/'));
    assert.notEqual(foreign.status, 200);
    const artwork = await get(`${mediaBase}artwork/${stored.localId}`);
    assert.equal(artwork.status, 200);
    assert.match(artwork.headers['content-type'], /^image\//);
  });

  it('shows the stored artwork from its page-form address', async () => {
    assert.ok(stored, 'needs the stored track');
    const width = await d.run(
      `const img = new Image();
       img.src = args[0];
       return await new Promise((r) => { img.onload = () => r(img.naturalWidth); img.onerror = () => r(0); });`,
      [stored.artworkUrl],
    );
    assert.ok(width > 0, stored.artworkUrl);
  });

  it('a download started again right after its cancel is queued afresh and saved once', async () => {
    // The first attempt waits on its link, so the cancel finds it running.
    // The program writes every byte of the id but letters and digits as %XX.
    const encoded = [...Buffer.from(other.id)].map((b) => (/[A-Za-z0-9]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : `%${b.toString(16).toUpperCase().padStart(2, '0')}`)).join('');
    const linkPath = `/api/tracks/${encoded}/yandex-playback`;
    await service.control('/faults', { method: 'POST', body: { path: linkPath, method: 'POST', hang: true, times: 1 } });
    try {
      assert.equal(await invoke(d, 'downloads_add', { track: other }), 'queued');
      const running = await d.waitFor(
        async () => (await events()).findLast((e) => e.jobs.some((j) => j.track.id === other.id && j.status === 'downloading')),
        { what: 'the download under way' },
      );
      const first = running.jobs.find((j) => j.track.id === other.id);
      assert.equal(await invoke(d, 'downloads_cancel', { id: first.id }), null);
      assert.equal(await invoke(d, 'downloads_add', { track: other }), 'queued');
      const last = await d.waitFor(
        async () => (await events()).findLast((e) => e.jobs.some((j) => j.track.id === other.id && j.status === 'saved')),
        { what: 'the new download saved', timeout: 60000 },
      );
      const jobs = last.jobs.filter((j) => j.track.id === other.id);
      assert.equal(jobs.length, 1, JSON.stringify(jobs));
      assert.notEqual(jobs[0].id, first.id);
      assert.equal(last.tracks.filter((t) => t.id === other.id).length, 1);
      assert.equal(await invoke(d, 'downloads_add', { track: other }), 'stored');
      assert.deepEqual(filesOf(first.id), []);
      assert.equal(await invoke(d, 'downloads_remove', { id: jobs[0].id }), null);
    } finally {
      await service.control('/faults', { method: 'DELETE' });
    }
  });

  it('removing the stored track deletes its files', async () => {
    assert.ok(stored, 'needs the stored track');
    const before = (await events()).length;
    assert.equal(await invoke(d, 'downloads_remove', { id: stored.localId }), null);
    const last = await d.waitFor(async () => {
      const all = await events();
      return all.length > before ? all.at(-1) : null;
    }, { what: 'the event of the removal' });
    assert.equal(last.tracks.some((t) => t.id === track.id), false);
    assert.equal(last.jobs.some((j) => j.id === stored.localId), false);
    assert.deepEqual(filesOf(stored.localId), []);
    assert.equal((await get(`${mediaBase}audio/${stored.localId}`)).status, 404);
    assert.deepEqual(await invoke(d, 'downloads_list'), last.tracks);
  });
});
