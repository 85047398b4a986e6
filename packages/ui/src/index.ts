// Design tokens and shared UI components of the pages.
export {};
