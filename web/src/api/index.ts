export * from './client';
export * from './endpoints';
export * from './messages';
export type * from './types';
