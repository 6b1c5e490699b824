// Import circles ESLint's per-file rule does not see: between the folders of the page's
// src/ (each folder is an area and a chunk; an area uses another only one way), between the
// page's modules by their types too, and between the stand-in service's modules, which
// ESLint does not read.
// Type-only imports count: they tie the areas together all the same. Tests do not.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

/** The relative modules a source text imports or re-exports, statically or dynamically. */
export function relativeImports(text) {
  return ts
    .preProcessFile(text, true, true)
    .importedFiles.map((f) => f.fileName)
    .filter((name) => name.startsWith('./') || name.startsWith('../'));
}

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sourceFiles(full);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [full] : [];
  });
}

/**
 * The import graph of the files under root, folded into units: `unitOf` names the unit of a
 * path relative to root. Each edge keeps the imports that make it ("file: specifier").
 */
export function unitGraph(files, unitOf) {
  const graph = new Map();
  for (const { file, text } of files) {
    const from = unitOf(file);
    for (const specifier of relativeImports(text)) {
      const to = unitOf(path.posix.join(path.posix.dirname(file), specifier));
      if (to === from || to.startsWith('..')) continue;
      if (!graph.has(from)) graph.set(from, new Map());
      const edges = graph.get(from);
      if (!edges.has(to)) edges.set(to, []);
      edges.get(to).push(`${file}: ${specifier}`);
    }
  }
  return graph;
}

/** The groups of units that reach each other (Tarjan's strongly connected components of two or more). */
export function circles(graph) {
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  let next = 0;
  const visit = (unit) => {
    index.set(unit, next);
    low.set(unit, next);
    next += 1;
    stack.push(unit);
    onStack.add(unit);
    for (const to of graph.get(unit)?.keys() ?? []) {
      if (!index.has(to)) {
        visit(to);
        low.set(unit, Math.min(low.get(unit), low.get(to)));
      } else if (onStack.has(to)) {
        low.set(unit, Math.min(low.get(unit), index.get(to)));
      }
    }
    if (low.get(unit) !== index.get(unit)) return;
    const group = [];
    let member;
    do {
      member = stack.pop();
      onStack.delete(member);
      group.push(member);
    } while (member !== unit);
    if (group.length > 1) found.push(group.sort());
  };
  for (const unit of [...graph.keys()].sort()) if (!index.has(unit)) visit(unit);
  return found;
}

/** One line per import inside each circle, for the reader to see what to cut. */
export function describeCircles(graph, groups) {
  return groups.map((group) => {
    const inside = new Set(group);
    const lines = group.flatMap((from) =>
      [...(graph.get(from) ?? [])]
        .filter(([to]) => inside.has(to))
        .flatMap(([to, imports]) => imports.map((line) => `  ${from} -> ${to}  (${line})`)),
    );
    return [`circle: ${group.join(', ')}`, ...lines].join('\n');
  });
}

function readTree(root) {
  return sourceFiles(root).map((full) => ({
    file: path.relative(root, full).split(path.sep).join('/'),
    text: readFileSync(full, 'utf8'),
  }));
}

const stripExtension = (file) => file.replace(/\.(tsx?|jsx?|mjs)$/, '');

/** The module a path names among `modules` (paths without extension): a folder is its index. */
export const moduleOf = (modules) => (file) => {
  const name = stripExtension(file);
  return !modules.has(name) && modules.has(`${name}/index`) ? `${name}/index` : name;
};

/** Both trees' circles, described; empty when there are none. */
export function checkTrees(repo) {
  const pageFiles = readTree(path.join(repo, 'web/src'));
  const page = unitGraph(pageFiles, (file) => stripExtension(file).split('/')[0]);
  const pageModules = unitGraph(pageFiles, moduleOf(new Set(pageFiles.map(({ file }) => stripExtension(file)))));
  const service = unitGraph(readTree(path.join(repo, 'service/src')), stripExtension);
  return [
    ...describeCircles(page, circles(page)).map((text) => `web/src folders, ${text}`),
    ...describeCircles(pageModules, circles(pageModules)).map((text) => `web/src modules, ${text}`),
    ...describeCircles(service, circles(service)).map((text) => `service/src modules, ${text}`),
  ];
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const found = checkTrees(fileURLToPath(new URL('../..', import.meta.url)));
  for (const text of found) console.error(text);
  process.exit(found.length ? 1 : 0);
}
