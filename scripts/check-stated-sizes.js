'use strict';
// The binary sizes that the READMEs, CONTRIBUTING.md and bench/README.md state
// against the files of a packed package: each size sits in a table whose
// header names the targets and whose rows name the file, and may differ from
// the packed file by at most 10%. A size of a binary stated anywhere else
// cannot be checked, so it fails too. Prints each fault and exits 1 when
// there is one.
//   node scripts/check-stated-sizes.js PACKAGE_DIR
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const docs = ['README.md', 'include/README.md', 'CONTRIBUTING.md', 'bench/README.md'];
const targets = ['linux-x64', 'win32-ia32', 'win32-x64'];
const files = {
  'sharedmem_addon.node': () => 'sharedmem_addon.node',
  shr_client: (target) => (target.startsWith('win32') ? 'shr_client.exe' : 'shr_client'),
};
const tolerance = 0.1;

const pkg = process.argv[2];
if (!pkg) {
  console.error('usage: node scripts/check-stated-sizes.js PACKAGE_DIR');
  process.exit(64);
}

// "52,741 bytes", "52.7 KB", "0.4 MB" as bytes; null for anything else.
function bytes(cell) {
  const m = /(\d[\d,]*(?:\.\d+)?)\s*(bytes|KB|MB)\b/.exec(cell);
  if (!m) return null;
  const number = Number(m[1].replace(/,/g, ''));
  return m[2] === 'bytes' ? number : number * (m[2] === 'KB' ? 1000 : 1000 * 1000);
}

const cells = (line) => line.trim().replace(/^\||\|$/g, '').split('|').map((c) => c.trim());
const sizeFigure = /\d[\d,.]*\s*(bytes|KB|MB)\b/;
// A limit ("over 400 KB", "at most 150 KB") states no packed file's size.
const limits = /\b(over|under|below|at most|budget of)\s+\d[\d,.]*\s*(bytes|KB|MB)\b/g;
const binaryWord = /shr_client|sharedmem_addon\.node|\b(clients?|modules?|binar(y|ies))\b/i;

const faults = [];
let checked = 0;
for (const doc of docs) {
  const lines = fs.readFileSync(path.join(root, doc), 'utf8').split('\n');
  let columns = null; // the targets of the table being read, by column
  lines.forEach((line, i) => {
    const where = `${doc}:${i + 1}`;
    if (!line.trim().startsWith('|')) {
      columns = null;
      if (sizeFigure.test(line.replace(limits, '')) && binaryWord.test(line))
        faults.push(`${where}: a binary's size outside a size table, which nothing checks: ${line.trim()}`);
      return;
    }
    const row = cells(line);
    if (columns === null) {
      columns = row.map((c) => targets.find((t) => c.includes(t)) || null);
      return;
    }
    const file = Object.keys(files).find((f) => row[0].includes(`\`${f}`));
    if (!file || !columns.some(Boolean)) {
      if (row.some((c) => sizeFigure.test(c)) && binaryWord.test(row[0]))
        faults.push(`${where}: a binary's size in a row that names no packed file and target: ${line.trim()}`);
      return;
    }
    row.forEach((cell, c) => {
      const target = columns[c];
      const stated = bytes(cell);
      if (!target || stated === null) return;
      const packed = path.join(pkg, 'prebuilds', target, files[file](target));
      if (!fs.existsSync(packed)) {
        faults.push(`${where}: states ${file} for ${target}, which the package does not hold`);
        return;
      }
      const actual = fs.statSync(packed).size;
      checked += 1;
      if (Math.abs(stated - actual) > tolerance * actual)
        faults.push(`${where}: ${file} for ${target} is ${actual} bytes packed, not ${cell}`);
    });
  });
}
if (checked === 0) faults.push(`no size table in ${docs.join(', ')}`);
for (const fault of faults) console.error(`check-stated-sizes: ${fault}`);
if (faults.length) process.exit(1);
console.log(`check-stated-sizes: ${checked} stated sizes within ${tolerance * 100}% of the packed files`);
