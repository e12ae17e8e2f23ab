'use strict';
// writeGameShr(params, { exclusive: true }): a write that goes only into a
// block no other process made or holds. Against another launcher's block
// it gives false and leaves that block as it was; a name nobody holds, and
// a block of this process's own (which its game holds too), it writes as
// ever. Without the option a write goes into the other's block, as before.
const test = require('node:test');
const assert = require('node:assert/strict');
const { addon } = require('../support/hosts');
const { blockOf } = require('../support/layout');
const { uniqueName } = require('../support/names');
const { holderProcess, readBlockBytes, watchBlock } = require('../support/processes');

const paramsOf = (who, port) => ({ authKey: who, ip: '10.0.0.9', port, authCom: 'c', iExtendParam: 1, extendParam: 'e', webParam: 'w', plistParam: 'p' });
const theirs = paramsOf('the other launcher', '9');
const mine = paramsOf('this launcher', '1');

test.afterEach(() => addon.closeAll());

test("an exclusive write of a name another process holds gives false and leaves that block alone; a plain one goes into it", async () => {
  const shrName = uniqueName('exclusive');
  const other = holderProcess({ shrName, ...theirs });
  try {
    assert.equal(await other.ready, true);
    assert.equal(addon.writeGameShr({ shrName, ...mine }, { exclusive: true }), false);
    assert.equal(addon.getActiveCount(), 0, 'nothing held');
    assert.equal(addon.readGameShr(shrName), null);
    assert.deepEqual(readBlockBytes(shrName), blockOf(theirs), "the other launcher's block as it wrote it");
    assert.equal(addon.writeGameShr({ shrName, ...mine }, { exclusive: false }), true, 'without it, as before');
    assert.deepEqual(readBlockBytes(shrName), blockOf(mine));
  } finally {
    await other.close();
  }
});

test('an exclusive write of a name nobody holds, and of its own block that a game holds, writes as ever', async () => {
  const shrName = uniqueName('exclusive');
  assert.equal(addon.writeGameShr({ shrName, authKey: 'first' }, { exclusive: true }), true);
  const game = watchBlock(shrName);
  try {
    await game.first;
    assert.equal(addon.writeGameShr({ shrName, ...mine }, { exclusive: true }), true, 'its own block, held by its game');
    assert.deepEqual(await game.next(), blockOf(mine));
  } finally {
    await game.close();
  }
});
