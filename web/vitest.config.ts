import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: {
    __ZVK_API_BASE__: JSON.stringify('https://api.test/api/'),
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    reporters: ['default', './scripts/summary-reporter.ts'],
  },
});
