import type { HandleClientError } from '@sveltejs/kit';

// Anything unexpected that reaches the router goes to the console, and nowhere else.
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
