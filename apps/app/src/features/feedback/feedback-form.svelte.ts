// State of the feedback dialog: the texts and the send status survive closing and reopening,
// except after a success.
import { submitFeedback, type FeedbackContext, type FeedbackInput, type FeedbackSource } from './send';

export type FeedbackStatus = 'edit' | 'sending' | 'success' | 'error';

export interface FeedbackTarget extends FeedbackContext {
  screen: string;
  source: FeedbackSource;
}

export function createFeedbackForm(send: (input: FeedbackInput) => Promise<boolean> = submitFeedback) {
  const s = $state({ open: false, status: 'edit' as FeedbackStatus, message: '', contact: '' });

  function canSend(): boolean {
    return s.message.trim() !== '' && s.status !== 'sending';
  }

  async function submit(target: FeedbackTarget): Promise<void> {
    if (!canSend()) return;
    s.status = 'sending';
    let ok = false;
    try {
      ok = await send({ ...target, message: s.message, contact: s.contact });
    } catch {
      ok = false;
    }
    if (s.open) {
      s.status = ok ? 'success' : 'error';
    } else if (ok) {
      s.message = '';
      s.contact = '';
      s.status = 'edit';
    } else {
      s.status = 'error';
    }
  }

  function close(): void {
    s.open = false;
    if (s.status === 'success') {
      s.message = '';
      s.contact = '';
      s.status = 'edit';
    } else if (s.status !== 'sending') {
      s.status = 'edit';
    }
  }

  return { state: s, canSend, submit, close };
}

export type FeedbackForm = ReturnType<typeof createFeedbackForm>;
