// A bare page that exposes the page services to browser tests, built with the test backend's
// address as its API_BASE.
import * as client from '@keyloft/api-client';
import * as flags from '$shared/lib/flags';
import * as settings from '$shared/lib/settings';
import * as telemetry from '$shared/lib/telemetry';
import * as feedback from '$features/feedback';
import * as errors from '$shared/lib/errors';
import * as platform from '$shared/lib/platform';
import * as shell from '$shared/lib/shell';

const files = { bytesToBase64: shell.bytesToBase64, saveDialog: shell.saveDialog, writeFile: shell.writeFile };

(window as unknown as { services: unknown }).services = {
  client,
  flags,
  settings,
  telemetry,
  feedback,
  errors,
  platform,
  shell,
  files
};
document.getElementById('app')!.dataset.ready = '1';
