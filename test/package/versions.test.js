'use strict';
// The versions the package states agree: the CHANGELOG's top section is the
// version package.json names, and the README installs that version's tarball.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { root } = require('../support/hosts');

const { name, version } = require('../../package.json');
const read = (file) => fs.readFileSync(path.join(root, file), 'utf8').replace(/\r\n/g, '\n');

test(`the CHANGELOG's top section and the README's install line are version ${version}`, () => {
  assert.equal(/^## (.*)$/m.exec(read('CHANGELOG.md'))?.[1], version, "the CHANGELOG's first section");
  assert.equal(/^npm install \.\/(\S+)/m.exec(read('README.md'))?.[1], `${name}-${version}.tgz`, "the README's install line");
});
