import type { ClientInit, HandleClientError } from '@sveltejs/kit';

// Anything unexpected that reaches the router goes to the console, and nowhere else.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};

/**
 * Puts focus on the body as the router does after its first navigation, but now, while the
 * document is still empty. The router's own call then finds the body focused and returns at
 * once, instead of laying out the whole first screen before it is drawn.
 */
export function focusBodyEarly(body: HTMLElement = document.body): void {
  if (document.activeElement !== body && document.activeElement !== null) return;
  const tabindex = body.getAttribute('tabindex');
  body.tabIndex = -1;
  body.focus({ preventScroll: true });
  if (tabindex === null) body.removeAttribute('tabindex');
  else body.setAttribute('tabindex', tabindex);
}

export const init: ClientInit = () => {
  // The entry modules are in; the start-up benchmark reads this mark.
  performance.mark('router started');
  focusBodyEarly();
};
