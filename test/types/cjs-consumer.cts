// A CommonJS consumer under module: nodenext, resolving the package by its
// name through its package.json. test/esm.test.js compiles it.
import shm = require('sharedmem_addon');

const values: shm.GameShrValues | null = shm.readGameShr('GameLauncher_Params');
const written: boolean = shm.writeGameShr({ shrName: 'GameLauncher_Params', port: '7000' });
// @ts-expect-error a name is a string
shm.closeGameShr(42);

export = { values, written };
