// The program's downloads killed (SIGKILL) with downloads in flight, against
// nginx over HTTPS on loopback, and restarted until every job ends: the short
// form of the kill campaign (scripts/endure kill runs the long one), and kills
// at the file operations where a lost state would hide.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';

import { killCampaign, killRun, openBench, readJournal } from '../endure/kill.mjs';

describe('downloads killed in flight', () => {
  it('keep a saved store, resume every job to a byte-exact file and leave no partial file', async (t) => {
    const result = await killCampaign({ runs: 20 });
    t.diagnostic(`runs ${result.runs}, killed ${result.killed}, with nothing lost ${result.clean}`);
    t.diagnostic(`runs that left a whole file no stored track names: ${result.unnamed}`);
    assert.deepEqual(result.failures, []);
    // Most runs are killed, not left to finish on their own.
    assert.ok(result.killed >= 10, `killed ${result.killed} of ${result.runs}`);
  });

  describe('killed right after a file operation', () => {
    let bench;
    before(async () => {
      bench = await openBench();
    });
    after(() => bench?.stop());

    // Two tracks with artwork, no command but the removal of a stored track at the end.
    const plan = () => ({
      tracks: [0, 1].map((i) => ({ id: `t${i}`, title: `T${i}`, streamUrl: bench.audio[i], artworkUrl: bench.artwork[i] })),
      cancelChance: 0,
      removeChance: 0,
      finalRemove: 1,
    });
    const cases = [
      ["the start removed an earlier save's temporary file", 'remove:1'],
      ['the removal deleted the audio', 'remove:2'],
      ['the removal deleted the artwork', 'remove:3'],
      ['a finished download moved its audio in place', 'move:1'],
      ['the first store save', 'save:1'],
      // Two adds and two finished downloads save before the removal does.
      ['the removal wrote the store but did not move it in place', 'write:5'],
    ];
    for (const [what, killAfter] of cases) {
      it(`${what}: nothing is lost`, async () => {
        const run = await killRun(bench, { name: killAfter.replace(':', '-'), plan: plan(), killAfter });
        assert.equal(run.killed, true, 'killed at that operation');
        assert.deepEqual(run.problems, []);
        // A kill inside a removal, after its save, leaves the file it had not
        // deleted yet; the start keeps whole files nothing names.
        assert.equal(run.unnamed.length, killAfter === 'remove:2' ? 1 : 0, run.unnamed.join(', '));
      });
    }
  });

  it('reads a journal whose last record a kill cut short', (t) => {
    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'zvk-journal-')), 'journal');
    t.after(() => fs.rmSync(path.dirname(file), { recursive: true, force: true }));
    fs.writeFileSync(file, '2\n{}\n12\n{"tracks":[]\n5\n{"tr');
    assert.deepEqual([...readJournal(file)], ['{}', '{"tracks":[]']);
  });
});
