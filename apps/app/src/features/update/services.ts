// Puts the manifest check and the install flow behind the seams the About section and the
// start-up update mark read; the app calls this once before either runs.
import {
  androidInstallGuard,
  checkForUpdate,
  installUpdate,
  setUpdateInstaller,
  setUpdateChecker
} from '$shared/lib/update';

export function installUpdateServices(): void {
  setUpdateChecker((request) => checkForUpdate(request));
  setUpdateInstaller({ installUpdate, androidInstallGuard });
}
