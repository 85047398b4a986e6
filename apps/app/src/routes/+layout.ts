// Single-page app: everything renders in the client, the document itself is prerendered.
export const ssr = false;
export const prerender = true;
