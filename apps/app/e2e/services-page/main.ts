// A bare page that exposes the page services and sound engines to browser tests and the sound
// benchmark, built with the test backend's address as its API_BASE. The window tests inject the
// same entry into the real window, which has no #app.
import * as client from '@keyloft/api-client';
import * as flags from '$shared/lib/flags';
import * as settings from '$shared/lib/settings';
import * as telemetry from '$shared/lib/telemetry';
import * as feedback from '$features/feedback';
import * as videoImport from '$features/video-import';
import * as errors from '$shared/lib/errors';
import * as platform from '$shared/lib/platform';
import * as shell from '$shared/lib/shell';
import * as sound from '$shared/lib/sound';
import * as music from '$shared/lib/music';
import * as youtube from '$shared/lib/youtube';
import * as update from '$shared/lib/update';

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
  files,
  sound,
  music,
  // The video tools and the import job, under one name as the tests have always reached them.
  youtube: { ...youtube, ...videoImport },
  update
};
const app = document.getElementById('app');
if (app) app.dataset.ready = '1';
