// Every feature's screens as the root's mode pages take them.
import { ChordsExercise, LearnHub, LearnMidiStage, LearnMidiToolbar, NotesExercise } from '$features/learn';
import type { ModePageViews } from '../views';
import LibraryPickView from './LibraryPickView.svelte';
import LibraryView from './LibraryView.svelte';
import SearchView from './SearchView.svelte';

export const appViews: ModePageViews = {
  learnHub: LearnHub,
  notes: NotesExercise,
  chords: ChordsExercise,
  learnMidi: LearnMidiStage,
  learnMidiToolbar: LearnMidiToolbar,
  library: LibraryView,
  libraryPick: LibraryPickView,
  search: SearchView
};
