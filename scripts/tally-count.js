'use strict';
// Counts one suite run and names its failed tests, the same way for every
// host, from what the host's test runner wrote:
//   node scripts/tally-count.js RESULTS [TESTFILE...]
// RESULTS is the file that scripts/tally-reporter.js wrote in node --test, or
// a JUnit file (.xml) of bun test or deno test. Prints "PASSED FAILED SKIPPED
// TODO", then each failed test as "not ok - NAME", two spaces a level deep; a
// test that failed only through its subtests is not named, its subtests are.
// A missing RESULTS counts as nothing. A TESTFILE for which a JUnit file
// holds no suite counts as one failed test of its path: Deno's JUnit leaves
// out a file that fails outside any test.
const fs = require('node:fs');
const path = require('node:path');
const sax = require('sax');

const [results, ...testFiles] = process.argv.slice(2);
if (!results) {
  console.error('usage: node scripts/tally-count.js RESULTS [TESTFILE...]');
  process.exit(64);
}
let tests = [];
if (fs.existsSync(results)) {
  const text = fs.readFileSync(results, 'utf8');
  tests = results.endsWith('.xml') ? fromJUnit(text, testFiles) : fromReporter(text);
}
const outcomes = ['passed', 'failed', 'skipped', 'todo'];
const lines = [outcomes.map((outcome) => tests.filter((t) => t.outcome === outcome).length).join(' ')];
for (const t of tests) {
  if (t.outcome === 'failed' && t.cause !== 'subtestsFailed')
    lines.push(`${'  '.repeat(t.depth)}not ok - ${t.name.replace(/\s*\n\s*/g, ' ')}`);
}
process.stdout.write(`${lines.join('\n')}\n`);

// The reporter's lines; a last line cut off by a run that ended mid-write
// is left out.
function fromReporter(text) {
  const complete = text.slice(0, text.lastIndexOf('\n') + 1);
  return complete
    .split('\n')
    .filter(Boolean)
    .map((line) => JSON.parse(line));
}

// Each <testcase>: skipped when it holds a <skipped>, else failed when it
// holds a <failure> or <error>; its depth is how many <testsuite> hold it.
function fromJUnit(text, files) {
  const found = [];
  const suites = new Set();
  let depth = 0;
  let test = null;
  const parser = sax.parser(true);
  parser.onerror = (err) => {
    throw err;
  };
  parser.onopentag = ({ name, attributes }) => {
    if (name === 'testsuite') {
      depth++;
      suites.add(path.resolve(attributes.file ?? attributes.name ?? ''));
    } else if (name === 'testcase') {
      test = { name: attributes.name ?? '', depth, outcome: 'passed' };
    } else if (test && name === 'skipped') {
      test.outcome = 'skipped';
    } else if (test && (name === 'failure' || name === 'error') && test.outcome !== 'skipped') {
      test.outcome = 'failed';
    }
  };
  parser.onclosetag = (name) => {
    if (name === 'testsuite') {
      depth--;
    } else if (name === 'testcase' && test) {
      found.push(test);
      test = null;
    }
  };
  parser.write(text).close();
  for (const file of files) {
    if (!suites.has(path.resolve(file))) found.push({ name: file, depth: 1, outcome: 'failed' });
  }
  return found;
}
