import { RuleTester } from 'eslint';
import { describe, it } from 'vitest';
import pureUpdaters from './pure-updaters.mjs';

RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const nested = (inner, outer) => ({ messageId: 'nested', data: { inner, outer } });

new RuleTester().run('no-setter-in-updater', pureUpdaters.rules['no-setter-in-updater'], {
  valid: [
    'setItems((list) => [...list, 1]);',
    'setItems((list) => list.slice(1));\nsetCount(0);',
    'setItems(function (list) { return list; });\nappStore.setState({ open: false });',
    'setItems((list) => { setTimeout(() => undefined, 0); return list; });',
    'setItems(pick(() => 1));\nsetCount(2);',
  ],
  invalid: [
    {
      code: 'setItems((list) => { const next = list.filter(Boolean); setCount(next.length); return next; });',
      errors: [nested('setCount', 'setItems')],
    },
    {
      code: 'setItems(function (list) { appStore.setState({ size: list.length }); return list; });',
      errors: [nested('appStore.setState', 'setItems')],
    },
    {
      code: 'appStore.setState((s) => { setOpen(false); return s; });',
      errors: [nested('setOpen', 'appStore.setState')],
    },
    {
      code: 'setA((a) => { setB((b) => { setC(b); return b; }); return a; });',
      errors: [nested('setB', 'setA'), nested('setC', 'setB')],
    },
  ],
});
