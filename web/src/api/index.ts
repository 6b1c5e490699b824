export * from './client';
export * from './endpoints';
export * from './messages';
export * from './shapes';
export type * from './types';
