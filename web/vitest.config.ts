import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __ZVK_API_BASE__: JSON.stringify('https://api.test/api/'),
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}', 'scripts/*.test.mjs', 'lint/*.test.mjs'],
    environment: 'node',
    // Generous under a loaded machine; no test asserts a duration.
    testTimeout: 20_000,
    reporters: ['default', './scripts/summary-reporter.ts'],
  },
});
