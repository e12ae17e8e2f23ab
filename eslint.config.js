'use strict';
// ESLint's recommended rules over the project's JavaScript: the module's
// loader and inspector, the tests, the scripts and the bench. Two options
// of those rules are the project's own: an empty catch is the way the code
// says it ignores a failure on purpose (with why beside it), and a rest
// object leaves out what its sibling names took.
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['.cache/**', 'build/**', 'prebuilds/**', '**/node_modules/**'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, globals: { ...globals.node } },
    rules: {
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  { files: ['**/*.js', '**/*.cjs'], languageOptions: { sourceType: 'commonjs' } },
  { files: ['**/*.mjs'], languageOptions: { sourceType: 'module' } },
];
