export { menuClosesOnBack } from '$shared/lib/overlay';
