import { describe, expect, it } from 'vitest';
import { circles, describeCircles, moduleOf, relativeImports, unitGraph } from './import-circles.mjs';

const byFolder = (file) => file.replace(/\.tsx?$/, '').split('/')[0];

describe('relativeImports', () => {
  it('takes static, type-only, re-exported and dynamic imports, not packages', () => {
    const text = [
      "import { a } from '../store';",
      "import type { B } from './types';",
      "export { c } from '../tracks/format';",
      "const page = lazy(() => import('../share/SharePage'));",
      "import React from 'react';",
    ].join('\n');
    expect(relativeImports(text)).toEqual(['../store', './types', '../tracks/format', '../share/SharePage']);
  });
});

describe('circles between folders', () => {
  it.each([
    ['none: one way only', { 'a/x.ts': "import '../b';", 'b/y.ts': "import '../c/z';" }, []],
    ['two folders', { 'a/x.ts': "import '../b/y';", 'b/y.ts': "import type { T } from '../a';" }, [['a', 'b']]],
    [
      'three folders round',
      { 'a/x.ts': "import '../b';", 'b/y.ts': "import '../c';", 'c/z.ts': "import '../a/x';" },
      [['a', 'b', 'c']],
    ],
    ['inside one folder', { 'a/x.ts': "import './y';", 'a/y.ts': "import './x';" }, []],
    ['the top file', { 'main.tsx': "import './a';", 'a/x.ts': "import '../b';" }, []],
  ])('%s', (_name, tree, expected) => {
    const files = Object.entries(tree).map(([file, text]) => ({ file, text }));
    expect(circles(unitGraph(files, byFolder))).toEqual(expected);
  });

  it('between two modules of one folder, by a type too', () => {
    const files = [
      { file: 'store/index.ts', text: "import { readSettings } from './settings';" },
      { file: 'store/settings.ts', text: "import type { Settings } from './index';" },
      { file: 'store/saving.ts', text: "import { a } from '.';" },
      { file: 'app/App.tsx', text: "import { b } from '../store';" },
    ];
    const modules = moduleOf(new Set(files.map(({ file }) => file.replace(/\.tsx?$/, ''))));
    expect(circles(unitGraph(files, modules))).toEqual([['store/index', 'store/settings']]);
    expect(circles(unitGraph(files.slice(0, 1).concat(files.slice(2)), modules))).toEqual([]);
  });

  it('names the imports that close a circle', () => {
    const files = [
      { file: 'tracks/Table.tsx', text: "import { formatTime } from '../player-ui/time';" },
      { file: 'player-ui/Bar.tsx', text: "import { Cover } from '../tracks';" },
      { file: 'player-ui/Other.tsx', text: "import { x } from '../store';" },
    ];
    const graph = unitGraph(files, byFolder);
    expect(describeCircles(graph, circles(graph))).toEqual([
      [
        'circle: player-ui, tracks',
        '  player-ui -> tracks  (player-ui/Bar.tsx: ../tracks)',
        '  tracks -> player-ui  (tracks/Table.tsx: ../player-ui/time)',
      ].join('\n'),
    ]);
  });
});
