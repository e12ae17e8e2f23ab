'use strict';
// scripts/check-includes.js on small trees of its own: a header and its
// source are one unit, so two units whose halves include each other loop
// even though no file reaches itself; includes that go down pass.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { host, root } = require('../support/hosts');

const script = path.join(root, 'scripts', 'check-includes.js');
const skip = (host !== 'node' && 'runs from the Node suites') || (!fs.existsSync(script) && 'this copy of the package has no scripts/');

// A tree of files under native/src: { 'wait/a.h': ['wait/b.h'], ... }.
function checkTree(files) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shr-includes-'));
  try {
    for (const [file, includes] of Object.entries(files)) {
      const full = path.join(dir, 'native', 'src', file);
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, includes.map((name) => `#include "${name}"\n`).join(''));
    }
    return spawnSync(process.execPath, [script, dir], { encoding: 'utf8' });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const cases = [
  [
    'a header and the other unit\'s source that include each other\'s headers',
    { 'wait/a.h': ['wait/b.h'], 'wait/a.cc': ['wait/a.h'], 'wait/b.h': [], 'wait/b.cc': ['wait/b.h', 'wait/a.h'] },
    /include loop between units .*wait[\\/]a -> .*wait[\\/]b -> .*wait[\\/]a|include loop between units .*wait[\\/]b -> .*wait[\\/]a -> .*wait[\\/]b/,
  ],
  ['two headers that include each other', { 'wait/a.h': ['wait/b.h'], 'wait/b.h': ['wait/a.h'] }, /include cycle: /],
  ['a feature that includes one of its layer\'s peers', { 'block/x.cc': ['wait/y.h'], 'wait/y.h': [] }, /is not below it/],
  ['a unit whose source includes its own header and a layer below', { 'wait/a.h': ['binding/b.h'], 'wait/a.cc': ['wait/a.h'], 'binding/b.h': [] }, null],
];

for (const [label, files, fault] of cases) {
  test(`check-includes: ${label}`, { skip }, () => {
    const run = checkTree(files);
    if (!fault) {
      assert.equal(run.status, 0, run.stderr);
      return;
    }
    assert.equal(run.status, 1, run.stdout);
    assert.match(run.stderr, fault);
  });
}
