/// <reference types="vite/client" />

/** The outside addresses, compiled in from config/endpoints.json (see src/lib/endpoints.ts). */
declare const __VELLARIS_ENDPOINTS__: Readonly<Record<string, string>>;
