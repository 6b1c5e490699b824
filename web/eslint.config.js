// Lint rules of the web interface: TypeScript's recommended set, React's hook
// rules, no import cycles between modules, pure state updaters, and forms that
// leave checking to the page.
import js from '@eslint/js';
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript';
import importX from 'eslint-plugin-import-x';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';
import pureUpdaters from './lint/pure-updaters.mjs';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'public/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  importX.flatConfigs.typescript,
  {
    files: ['**/*.{ts,tsx,mjs,js}'],
    languageOptions: { globals: { ...globals.browser, ...globals.node } },
    plugins: { 'react-hooks': reactHooks, 'pure-updaters': pureUpdaters },
    settings: { 'import-x/resolver-next': [createTypeScriptImportResolver()] },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none' },
      ],
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      'pure-updaters/no-setter-in-updater': 'error',
      'no-restricted-syntax': [
        'error',
        {
          // WebKitGTK keeps every form element the page drew until the page is left.
          selector: 'JSXOpeningElement[name.name="form"]',
          message: 'Use FormBox (frame/FormBox): it submits as a form does and is not kept after it goes.',
        },
        {
          // ModalDialog moves the focus after its children mount, so autoFocus is lost.
          selector: 'JSXAttribute[name.name="autoFocus"]',
          message: 'Mark the field with data-autofocus: the dialog focuses it on opening.',
        },
      ],
    },
  },
);
