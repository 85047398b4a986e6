// The saved library's views: the library page, its list, toolbar, item actions and add dialog.
export { default as LibraryPage } from './LibraryPage.svelte';
export { default as LibraryPickSheet } from './LibraryPickSheet.svelte';
export { default as SavedList } from './SavedList.svelte';
export { default as LibraryToolbar } from './LibraryToolbar.svelte';
export { default as SavedItemActions } from './SavedItemActions.svelte';
export { default as LibraryAddButton } from './LibraryAddButton.svelte';
export { default as LibraryAddDialog } from './LibraryAddDialog.svelte';
export { default as LibraryAddMenu } from './LibraryAddMenu.svelte';
export { default as AmtProgress } from './AmtProgress.svelte';
export type {
  AmtStageTexts,
  LibraryAddDeps,
  LocalAudioCallbacks,
  LocalAudioImport,
  YoutubeImportFormProps
} from './add-deps';
