// The pages' floor-plan rules that ESLint has no rule for: the order of the shared modules, and
// the restricted imports applied to `import()` as well (the core rule sees static imports only).
import { relative } from 'node:path';
import { builtinRules } from 'eslint/use-at-your-own-risk';
import { importedPath, sharedRoot } from './page-files.mjs';

const restrictedImports = builtinRules.get('no-restricted-imports');

/** The shared module a path lies in (`settings` for `…/shared/lib/settings/persist/x.ts`), or null. */
function sharedModule(path) {
  const rel = relative(sharedRoot, path);
  return rel && !rel.startsWith('..') ? rel.split('/')[0] : null;
}

/** The `source` of every import form that names a module: static, re-export and `import()`. */
function onEverySource(check) {
  const withSource = (node) => {
    if (node.source?.type === 'Literal' && typeof node.source.value === 'string') check(node, node.source.value);
  };
  return {
    ImportDeclaration: withSource,
    ExportNamedDeclaration: withSource,
    ExportAllDeclaration: withSource,
    ImportExpression: withSource
  };
}

const layers = {
  meta: {
    type: 'problem',
    docs: { description: 'A shared module imports only the shared modules listed before it in the layer order.' },
    schema: [
      {
        type: 'object',
        properties: { layers: { type: 'object', additionalProperties: { type: 'array', items: { type: 'string' } } } },
        required: ['layers'],
        additionalProperties: false
      }
    ],
    messages: {
      upward:
        'shared/lib/{{from}} ({{fromLayer}}) may not import shared/lib/{{to}} ({{toLayer}}): a shared module imports only the modules before it in the layer order of eslint.config.js.',
      unplaced: 'shared/lib/{{module}} has no layer: add it to the layer order in eslint.config.js.'
    }
  },
  create(context) {
    const order = Object.entries(context.options[0].layers).flatMap(([layer, modules]) =>
      modules.map((module) => ({ module, layer }))
    );
    const rank = (module) => order.findIndex((entry) => entry.module === module);
    const from = sharedModule(context.filename);
    if (from === null) return {};
    if (rank(from) < 0) {
      return {
        Program(node) {
          context.report({ node, messageId: 'unplaced', data: { module: from } });
        }
      };
    }
    return onEverySource((node, source) => {
      const path = importedPath(context.filename, source);
      const to = path === null ? null : sharedModule(path);
      if (to === null || to === from) return;
      if (rank(to) < 0) context.report({ node, messageId: 'unplaced', data: { module: to } });
      else if (rank(to) > rank(from)) {
        const data = { from, to, fromLayer: order[rank(from)].layer, toLayer: order[rank(to)].layer };
        context.report({ node, messageId: 'upward', data });
      }
    });
  }
};

/** `no-restricted-imports` with the same options, applied to `import('…')` with a literal name. */
const restrictedDynamicImports = {
  meta: {
    ...restrictedImports.meta,
    docs: { description: 'The restricted imports of no-restricted-imports, applied to dynamic imports.' }
  },
  create(context) {
    const check = restrictedImports.create(context).ImportDeclaration;
    return {
      ImportExpression(node) {
        if (node.source?.type !== 'Literal' || typeof node.source.value !== 'string') return;
        check({ ...node, type: 'ImportDeclaration', source: node.source, specifiers: [] });
      }
    };
  }
};

export default { rules: { layers, 'restricted-dynamic-imports': restrictedDynamicImports } };
