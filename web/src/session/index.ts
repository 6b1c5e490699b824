// The page's account and library layer.
export * from './tracks';
