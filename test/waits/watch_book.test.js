'use strict';
// The watch book, what both systems' watchers keep of their watches the
// same way, on its own: each case of its table (test/fixtures/
// watch_book_check.cc) is steps on one book and the trace they must give.
// The cases reach what no wait on a real process brings about, such as a
// failed look at the process list and a stale serial that a later watch
// holds. The table is built for the port, with the sanitizers and the
// contracts' checks on; the book is the same on both systems.
const test = require('node:test');
const assert = require('node:assert/strict');
const { isWindows, fixturePath, unbuilt } = require('../support/hosts');
const { runChild } = require('../support/processes');

const check = fixturePath('watch_book_check');
const skip =
  (isWindows && "the port's build of the table: the book is the same on Windows") ||
  unbuilt(check);

test('the watch book, case by case', { skip }, async (t) => {
  const run = await runChild(check, []);
  // One line a case, its trace against the table's under it when it is not ok.
  const reported = run.stdout.split(/\n(?=(?:not )?ok - )/).filter((text) => text.trim());
  for (const text of reported) {
    const [, verdict, name] = /^(not ok|ok) - (.*)/.exec(text);
    await t.test(name, () => assert.equal(verdict, 'ok', text));
  }
  assert.equal(run.status, 0, run.stderr || run.stdout);
  assert.ok(reported.length > 0, 'the table reported no case');
});
