import { OVERLAY_PRIORITY, registerOverlay } from './stack';

/** While a menu is open, the back action closes it before anything below it. */
export function menuClosesOnBack(isOpen: () => boolean, close: () => void): void {
  $effect(() => {
    if (!isOpen()) return;
    return registerOverlay(OVERLAY_PRIORITY.shellMenu, () => {
      close();
      return true;
    });
  });
}
