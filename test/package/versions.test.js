'use strict';
// The versions the package states agree: the CHANGELOG's top section is the
// version package.json names, the README installs that version's tarball,
// and the game's header and C# file say that version.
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

// What a game builds against says which package it came from: the header's
// version macros and GameShr.Version are package.json's version.
test(`game_shr.h's GAME_SHR_VERSION_* and GameShr.cs's GameShr.Version are version ${version}`, () => {
  const header = read('include/game_shr.h');
  const macro = (part) => new RegExp(`^#define GAME_SHR_VERSION_${part} (\\d+)$`, 'm').exec(header)?.[1];
  assert.equal(['MAJOR', 'MINOR', 'PATCH'].map(macro).join('.'), version, "game_shr.h's GAME_SHR_VERSION_MAJOR, _MINOR and _PATCH");
  const declared = /^\s*public static readonly Version Version = new Version\((\d+), (\d+), (\d+)\);$/m.exec(read('include/GameShr.cs'));
  assert.equal(declared?.slice(1).join('.'), version, "GameShr.cs's GameShr.Version");
});
