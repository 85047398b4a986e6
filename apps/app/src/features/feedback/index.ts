// The feedback feature: the button that opens the report dialog, and sending a report.
export { default as FeedbackButton } from './FeedbackButton.svelte';
export { default as FeedbackDialog } from './FeedbackDialog.svelte';
export {
  createFeedbackForm,
  type FeedbackForm,
  type FeedbackStatus,
  type FeedbackTarget
} from './feedback-form.svelte';
export {
  EMPTY_FEEDBACK_CONTEXT,
  submitFeedback,
  type FeedbackContext,
  type FeedbackInput,
  type FeedbackSource
} from './send';
