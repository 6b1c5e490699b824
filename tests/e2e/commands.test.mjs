// Every own command of the real program through the page's bridge, with good
// and bad arguments: each call gets its answer and the program keeps running
// and answering; app_exit, last, ends it with code 0.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { Driver, program } from './lib/driver.mjs';
import { pageReady } from './lib/page.mjs';
import { processName, processTree } from './lib/procs.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// An allocator setting of the listener's own, which changes nothing (glibc's default).
const USER_TUNABLES = 'glibc.malloc.tcache_count=7';
// The listener's own GStreamer plug-ins (a folder that need not exist).
const USER_PLUGINS = '/opt/zvk-test-gstreamer';

// One call; answers { ok, value } or { ok: false, error } instead of throwing.
function call(d, cmd, args) {
  return d.run(
    `try {
       return { ok: true, value: await window.__ZVK__.invoke(args[0], args[1]) };
     } catch (e) {
       return { ok: false, error: String((e && e.message) || e) };
     }`,
    [cmd, args],
  );
}

const invalid = (key, cmd, detail) => new RegExp(`^invalid args \`${key}\` for command \`${cmd}\`: ${detail}`);

describe('own commands', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-commands-'));
  const answers = path.join(root, 'dialog-answers');
  const exitFile = path.join(root, 'exit');
  const stderrFile = path.join(root, 'stderr');
  const ending = () => (fs.existsSync(stderrFile) ? fs.readFileSync(stderrFile, 'utf8').slice(-2000) : '');
  const opened = path.join(root, 'opened');
  const openedEnv = path.join(root, 'opened-env');
  const textFile = path.join(root, 'playlist.txt');
  const exported = path.join(root, 'exported.txt');
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local/share');
  const configHome = process.env.XDG_CONFIG_HOME || path.join(os.homedir(), '.config');
  const handler = path.join(dataHome, 'applications', 'zvk-test-commands-folders.desktop');
  const mimeapps = path.join(configHome, 'mimeapps.list');
  const keptMimeapps = fs.existsSync(mimeapps) ? fs.readFileSync(mimeapps) : null;
  let d;

  before(async () => {
    fs.writeFileSync(textFile, 'Artist — Song\n');
    // The program runs under a wrapper that writes down how it ended.
    const wrapper = path.join(root, 'zvk');
    fs.writeFileSync(
      wrapper,
      `#!/bin/bash\n${JSON.stringify(program)} "$@" 2>>${JSON.stringify(stderrFile)}\necho $? > ${JSON.stringify(exitFile)}\n`,
      { mode: 0o755 },
    );
    // The folder handler of this private desktop writes down what it got,
    // so no file manager opens.
    fs.mkdirSync(path.dirname(handler), { recursive: true });
    fs.mkdirSync(configHome, { recursive: true });
    fs.writeFileSync(
      handler,
      `[Desktop Entry]\nType=Application\nName=Folders\nMimeType=inode/directory;\nExec=sh -c 'env > ${openedEnv}; printf %s "$1" > ${opened}' sh %u\n`,
    );
    fs.writeFileSync(mimeapps, '[Default Applications]\ninode/directory=zvk-test-commands-folders.desktop\n');
    // Native dialogs answer from a file: the text file to read, the export
    // path, then nothing (cancelled) for every later dialog.
    fs.writeFileSync(answers, `${JSON.stringify([textFile])}\n${JSON.stringify([exported])}\n`);
    d = await Driver.start({
      binary: wrapper,
      env: { ZVK_TEST_DIALOG_ANSWERS: answers, GLIBC_TUNABLES: USER_TUNABLES, GST_PLUGIN_PATH: USER_PLUGINS },
    });
    await pageReady(d);
  });

  after(async () => {
    await d?.quit();
    fs.rmSync(handler, { force: true });
    if (keptMimeapps) fs.writeFileSync(mimeapps, keptMimeapps);
    else fs.rmSync(mimeapps, { force: true });
    fs.rmSync(root, { recursive: true, force: true });
  });

  const presence = { title: 'Song', artist: 'Artist', displayType: 2, startMs: 1700000000000 };
  const failingTrack = {
    id: 'commands-test-track',
    title: 'Song',
    sourceProvider: 'soundcloud',
    // Nothing listens on port 1: the job fails without leaving the machine.
    streamUrl: 'https://127.0.0.1:1/song.mp3',
  };

  // [command, arguments, expected]: a value to equal, a RegExp for the error
  // text, or a function that checks the answer.
  const table = [
    ['app_version', {}, '2.0.0'],
    ['app_version', { unused: 1 }, '2.0.0'],
    ['read_text', {}, 'Artist — Song\n'],
    ['export_text', { name: 'exported.txt', text: 'one\ntwo' }, null],
    ['export_text', { name: 'x.txt' }, invalid('text', 'export_text', 'command export_text missing required key text')],
    ['export_text', { name: 5, text: 'x' }, invalid('name', 'export_text', 'invalid type: ')],
    ['read_text', {}, null],
    ['import_audio', {}, { tracks: [], skipped: [] }],
    ['discord_set', { enabled: false, presence: null }, null],
    ['discord_set', { enabled: true, presence }, null],
    ['discord_set', { enabled: false, presence: ['Song', 'Artist'] }, invalid('presence', 'discord_set', 'invalid length 2, expected struct Presence with 9 elements')],
    ['discord_set', { enabled: true, presence: { artist: 'Artist' } }, invalid('presence', 'discord_set', 'missing field `title`')],
    ['discord_set', { enabled: 'yes' }, invalid('enabled', 'discord_set', 'invalid type: ')],
    ['discord_set', {}, invalid('enabled', 'discord_set', 'command discord_set missing required key enabled')],
    ['discord_set', { enabled: false }, null],
    ['discord_status', {}, (v) => ['disabled', 'unconfigured', 'connecting', 'connected'].includes(v)],
    ['media_update', { title: 'Song', artist: 'Artist', artwork: null, playing: true }, null],
    ['media_update', { title: 'Song', artist: 'Artist', playing: 'true' }, invalid('playing', 'media_update', 'invalid type: ')],
    ['media_update', { artist: 'Artist', playing: true }, invalid('title', 'media_update', 'command media_update missing required key title')],
    ['media_playing', { playing: false }, null],
    ['media_playing', {}, invalid('playing', 'media_playing', 'command media_playing missing required key playing')],
    ['media_position', { position: 12.5 }, null],
    ['keyring_state', {}, 'ready'],
    ['media_position', { position: '12' }, invalid('position', 'media_position', 'invalid type: ')],
    ['media_clear', {}, null],
    ['update_check', {}, null],
    ['update_install', {}, /^Обновления не настроены\.$/],
    ['update_install', { unused: true }, /^Обновления не настроены\.$/],
    ['autostart_get', {}, false],
    ['autostart_set', { enabled: true }, null],
    ['autostart_get', {}, true],
    ['autostart_set', { enabled: 'no' }, invalid('enabled', 'autostart_set', 'invalid type: ')],
    ['autostart_set', { enabled: false }, null],
    ['autostart_get', {}, false],
    ['session_token_set', { token: 'commands-test-token' }, null],
    ['session_token_get', {}, 'commands-test-token'],
    ['session_token_set', { token: 7 }, invalid('token', 'session_token_set', 'invalid type: ')],
    ['session_token_set', {}, null],
    ['session_token_get', {}, null],
    ['take_pending_link', {}, null],
    ['downloads_list', {}, []],
    ['downloads_add', { track: { id: 'x' } }, /^Некорректный трек\.$/],
    ['downloads_add', { track: { ...failingTrack, streamUrl: 'http://127.0.0.1:1/song.mp3' } }, /^Поддерживаются только HTTPS-ссылки\.$/],
    ['downloads_add', {}, invalid('track', 'downloads_add', 'command downloads_add missing required key track')],
    ['downloads_add', { track: failingTrack }, 'queued'],
    ['downloads_jobs', {}, (jobs) => jobs.length === 1 && jobs[0].track.id === failingTrack.id],
    ['downloads_cancel', { id: 'no-such-job' }, null],
    ['downloads_cancel', { id: 5 }, invalid('id', 'downloads_cancel', 'invalid type: ')],
    ['downloads_remove', { id: 'no-such-track' }, null],
    ['downloads_remove', {}, invalid('id', 'downloads_remove', 'command downloads_remove missing required key id')],
    ['downloads_open_folder', {}, null],
    ['downloads_open_folder', { unused: 'x' }, null],
    ['sound_set', { eqEnabled: true, bands: [4, 3, 1, -1, -2, 1, 3, 4, 4, 3], preamp: -4, autoVolume: true }, null],
    ['sound_set', { eqEnabled: true, bands: [4, 3, 1], preamp: -4, autoVolume: true }, invalid('bands', 'sound_set', 'expected ten numbers')],
    ['sound_set', { eqEnabled: true, bands: [13, 0, 0, 0, 0, 0, 0, 0, 0, 0], preamp: 0, autoVolume: false }, invalid('bands', 'sound_set', 'a gain outside')],
    ['sound_set', { eqEnabled: false, bands: Array(10).fill(0), preamp: 2, autoVolume: false }, invalid('preamp', 'sound_set', 'a gain outside')],
    ['sound_set', { eqEnabled: 1, bands: Array(10).fill(0), preamp: 0, autoVolume: false }, invalid('eqEnabled', 'sound_set', 'invalid type: ')],
    ['sound_set', { eqEnabled: false, bands: Array(10).fill(0), preamp: -4, autoVolume: false }, null],
    ['no_such_command', {}, /^Command no_such_command not found$/],
  ];

  it('answers every command with good and bad arguments and keeps running', async () => {
    const covered = new Set(table.map(([cmd]) => cmd));
    for (const [cmd, args, expected] of table) {
      const what = `${cmd} ${JSON.stringify(args)}`;
      const answer = await call(d, cmd, args).catch((e) => assert.fail(`${what}: ${e.message}\n${ending()}`));
      if (expected instanceof RegExp) {
        assert.equal(answer.ok, false, `${what}: ${JSON.stringify(answer)}`);
        assert.match(answer.error, expected, what);
      } else if (typeof expected === 'function') {
        assert.equal(answer.ok, true, `${what}: ${JSON.stringify(answer)}`);
        assert.ok(expected(answer.value), `${what}: ${JSON.stringify(answer.value)}`);
      } else {
        assert.deepEqual(answer, { ok: true, value: expected }, what);
      }
      assert.equal(fs.existsSync(exitFile), false, `the program ended after ${what}: ${ending()}`);
      assert.deepEqual(await call(d, 'app_version', {}), { ok: true, value: '2.0.0' }, `answering after ${what}`);
    }
    // 25 here and app_exit below.
    assert.equal(covered.size - 1, 25, [...covered].join(' '));
  });

  it('did what the commands say', async () => {
    assert.equal(fs.readFileSync(exported, 'utf8'), 'one\ntwo');
    await d.waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8'), { what: 'the folder handler' });
    assert.match(fs.readFileSync(opened, 'utf8'), /ru\.t7wen\.zvk\.desktop$/);
    // The program the listener's folder opened in got the listener's allocator setting
    // back, not the one the player gives its own web process.
    const given = fs.readFileSync(openedEnv, 'utf8').split('\n');
    assert.deepEqual(given.filter((line) => line.startsWith('GLIBC_TUNABLES=')), [`GLIBC_TUNABLES=${USER_TUNABLES}`]);
    // And the listener's GStreamer plug-ins, without the player's own audio sink.
    assert.deepEqual(given.filter((line) => line.startsWith('GST_PLUGIN_PATH=')), [`GST_PLUGIN_PATH=${USER_PLUGINS}`]);
  });

  it('starts its web process with the allocator settings of two arenas and its own audio sink first', () => {
    const web = processTree(d.proc.pid).find((pid) => processName(pid).startsWith('WebKitWebProces'));
    assert.ok(web, 'a web process under the program');
    const environment = fs.readFileSync(`/proc/${web}/environ`, 'utf8').split('\0');
    // glibc cuts the variable at its first setting once it has read it.
    assert.ok(environment.some((entry) => entry.startsWith('GLIBC_TUNABLES=glibc.malloc.arena_max=2')), environment.join(' '));
    const plugins = path.join(path.dirname(fs.realpathSync(program)), 'lib/gstreamer');
    assert.ok(environment.includes(`GST_PLUGIN_PATH=${plugins}:${USER_PLUGINS}`), environment.join(' '));
  });

  it('answers the jobs in the stored form, fields in order', async () => {
    // Key order is read in the page: WebDriver does not keep it.
    const jobs = () =>
      d.run(`const jobs = await window.__ZVK__.invoke('downloads_jobs', {});
        return jobs.map((j) => ({ id: j.id, status: j.status, keys: Object.keys(j), trackKeys: Object.keys(j.track) }));`);
    const job = await d.waitFor(async () => (await jobs()).find((j) => j.status === 'failed'), {
      what: 'the failed job',
      timeout: 30000,
    });
    assert.deepEqual(job.keys, ['id', 'track', 'status', 'progress', 'bytes', 'error']);
    // Tracks inside a job keep the stored form: keys in byte order.
    assert.deepEqual(job.trackKeys, ['id', 'sourceProvider', 'streamUrl', 'title']);
    assert.deepEqual(await call(d, 'downloads_cancel', { id: job.id }), { ok: true, value: null });
    assert.deepEqual(await jobs(), []);
  });

  it('ends with code 0 on app_exit', async () => {
    // The reply may or may not reach the page before the process ends.
    call(d, 'app_exit', { unused: 1 }).catch(() => {});
    const end = Date.now() + 20000;
    while (!fs.existsSync(exitFile) || !fs.readFileSync(exitFile, 'utf8').trim()) {
      if (Date.now() > end) assert.fail('the program is still running after app_exit');
      await sleep(100);
    }
    assert.equal(fs.readFileSync(exitFile, 'utf8').trim(), '0');
  });
});
