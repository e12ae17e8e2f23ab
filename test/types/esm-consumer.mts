// An ES module consumer under module: nodenext, resolving the package by its
// name through its package.json. test/esm.test.js compiles it.
import shm, { readGameShr, writeGameShr } from 'sharedmem_addon';
import type { GameShrValues } from 'sharedmem_addon';

const values: GameShrValues | null = readGameShr('GameLauncher_Params');
const written: boolean = writeGameShr({ shrName: 'GameLauncher_Params', port: '7000' });
const size: number = shm.getStructInfo().structSize;
const same: typeof readGameShr = shm.readGameShr;
// @ts-expect-error a name is a string
readGameShr(42);
// @ts-expect-error shrName is required
shm.writeGameShr({ port: '7000' });

export { same, size, values, written };
