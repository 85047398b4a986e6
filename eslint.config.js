// Lint rules of the pages and packages: the recommended TypeScript and Svelte sets, plus the
// floor plan: modules are reached through their index (no deep imports), indexes list what they
// export (no `export *`), packages never import the app, shared code never imports a feature,
// and a feature imports another only when it composes them.
import tseslint from 'typescript-eslint';
import svelte from 'eslint-plugin-svelte';
import svelteConfig from './apps/app/svelte.config.js';
import floorPlan from './scripts/eslint-floor-plan.js';

const deepImport = 'Import another module through its index, not one of its files.';

/** Deep imports into a module of the app or into a package, by alias. */
const aliasPatterns = [
  { group: ['$shared/lib/*/*'], message: deepImport },
  // The document's build hook reads the root's boot script without loading the root.
  { group: ['$features/*/*', '!$features/*/texts', '!$features/root/boot'], message: deepImport },
  {
    group: ['@keyloft/ui/*', '!@keyloft/ui/styles', '@keyloft/api-client/*', '!@keyloft/api-client/test-support'],
    message: deepImport
  }
];

/** Relative deep imports into a sibling module, from a module's own folder and from one below. */
const siblingPatterns = {
  top: [{ group: ['../*/*'], message: deepImport }],
  nested: [{ group: ['../../*/*'], message: deepImport }]
};

// `import()` keeps the same rules as a static import.
function importRules(...extra) {
  const options = { patterns: [...aliasPatterns, ...extra] };
  return { 'no-restricted-imports': ['error', options], 'floor/restricted-dynamic-imports': ['error', options] };
}

// The shared modules' order, lowest first: a module imports only the modules listed before it
// (static imports, re-exports and `import()` alike). Foundation: the bridge, build and device
// facts, texts, the backend client and what every screen needs of it; domain: music, playing and
// the library; services: what joins domain modules for several features.
const sharedLayers = {
  foundation: [
    'lists',
    'shell',
    'platform',
    'i18n',
    'icon',
    'overlay',
    'backend',
    'debug',
    'flags',
    'telemetry',
    'errors',
    'settings'
  ],
  domain: ['music', 'keyboard', 'instrument', 'sound', 'practice', 'amt', 'library', 'youtube'],
  services: ['update']
};

const appOnly = {
  group: ['$shared', '$shared/*', '$features', '$features/*', '$app/*', '**/apps/app/**'],
  message: 'Packages never import the app.'
};
const noFeature = {
  group: ['$features', '$features/*', '**/features/**'],
  message: 'Shared code never imports a feature.'
};
// A feature reaches another feature only when it composes them (the root page, the settings
// dialog's sections); every screen may use the app frame (features/shell) and the problem-report
// button (features/feedback).
const otherFeature = (up) => ({
  group: [
    '$features/*',
    '!$features/shell',
    '!$features/feedback',
    '!$features/*/texts',
    `${up}*`,
    `!${up}shell`,
    `!${up}feedback`
  ],
  message: 'A feature never imports another feature; move what both need to shared/lib.'
});
const composing = {
  top: ['root', 'settings'].flatMap((f) => [`apps/app/src/features/${f}/*.ts`, `apps/app/src/features/${f}/*.svelte`]),
  nested: ['root', 'settings'].flatMap((f) => [
    `apps/app/src/features/${f}/*/**/*.ts`,
    `apps/app/src/features/${f}/*/**/*.svelte`
  ])
};
const moduleFiles = (root) => ({
  top: [`${root}/*/*.ts`, `${root}/*/*.svelte`],
  nested: [`${root}/*/*/**/*.ts`, `${root}/*/*/**/*.svelte`]
});
const shared = moduleFiles('apps/app/src/shared/lib');
const features = moduleFiles('apps/app/src/features');

export default tseslint.config(
  {
    ignores: [
      '**/node_modules/',
      '**/build/',
      '**/.svelte-kit/',
      'apps/app/e2e/.kit-build/',
      'apps/app/e2e/.roll-build/',
      'apps/app/e2e/.transkun-build/',
      'apps/app/e2e/.youtube-form-build/',
      'apps/app/native/',
      'apps/app/static/',
      'apps/app/src/shared/lib/music/fixtures/'
    ]
  },
  ...tseslint.configs.recommended,
  ...svelte.configs.recommended,
  {
    files: ['**/*.svelte', '**/*.svelte.ts'],
    languageOptions: {
      parserOptions: { projectService: false, extraFileExtensions: ['.svelte'], parser: tseslint.parser, svelteConfig }
    }
  },
  { plugins: { floor: floorPlan } },
  {
    rules: {
      // The type check (svelte-check) finds undefined names; this rule does not know the globals.
      'no-undef': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
      'no-restricted-syntax': [
        'error',
        { selector: 'ExportAllDeclaration', message: 'List what an index exports instead of `export *`.' }
      ],
      ...importRules()
    }
  },
  {
    // A destructuring that reassigns one of its names stays one `let`.
    files: ['**/*.ts', '**/*.js', '**/*.mjs'],
    rules: { 'prefer-const': ['error', { destructuring: 'all' }] }
  },
  { files: features.top, rules: importRules(...siblingPatterns.top, otherFeature('../')) },
  { files: features.nested, rules: importRules(...siblingPatterns.nested, otherFeature('../../')) },
  { files: composing.top, rules: importRules(...siblingPatterns.top) },
  { files: composing.nested, rules: importRules(...siblingPatterns.nested) },
  { files: shared.top, rules: importRules(...siblingPatterns.top, noFeature) },
  { files: shared.nested, rules: importRules(...siblingPatterns.nested, noFeature) },
  // The message catalogue joins every namespace, the features' texts files included.
  { files: ['apps/app/src/shared/lib/i18n/catalog.ts'], rules: importRules(...siblingPatterns.top) },
  { files: ['packages/**'], rules: importRules(appOnly) },
  { files: ['apps/app/src/shared/lib/**'], rules: { 'floor/layers': ['error', { layers: sharedLayers }] } },
  {
    // Tests reach into the files they test and may hold loose shapes from outside.
    files: ['**/*.test.ts', '**/*.test.mjs', 'apps/app/e2e/**', 'apps/app/bench/**', '**/test-support/**'],
    rules: {
      'no-restricted-imports': 'off',
      'floor/restricted-dynamic-imports': 'off',
      'floor/layers': 'off',
      '@typescript-eslint/no-explicit-any': 'off'
    }
  }
);
