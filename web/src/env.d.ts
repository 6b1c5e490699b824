/// <reference types="vite/client" />
declare const __ZVK_API_BASE__: string;
