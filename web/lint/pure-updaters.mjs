// A state updater must stay pure: React runs it twice in development, so a
// setter called inside another setter's updater function acts twice.
const TIMERS = new Set(['setTimeout', 'setInterval', 'setImmediate']);

const isSetter = (callee) =>
  (callee.type === 'Identifier' && /^set[A-Z]/.test(callee.name) && !TIMERS.has(callee.name)) ||
  (callee.type === 'MemberExpression' && !callee.computed && callee.property.name === 'setState');

const isFunction = (node) => node?.type === 'ArrowFunctionExpression' || node?.type === 'FunctionExpression';
const isUpdaterCall = (node) => isSetter(node.callee) && isFunction(node.arguments[0]);

const noSetterInUpdater = {
  meta: {
    type: 'problem',
    messages: { nested: '{{inner}} is called inside the updater function of {{outer}}; call it beside it instead.' },
    schema: [],
  },
  create(context) {
    const open = [];
    const name = (node) => context.sourceCode.getText(node.callee);
    return {
      CallExpression(node) {
        if (open.length && isSetter(node.callee)) {
          context.report({ node, messageId: 'nested', data: { inner: name(node), outer: open.at(-1) } });
        }
        if (isUpdaterCall(node)) open.push(name(node));
      },
      'CallExpression:exit'(node) {
        if (isUpdaterCall(node)) open.pop();
      },
    };
  },
};

export default { rules: { 'no-setter-in-updater': noSetterInUpdater } };
