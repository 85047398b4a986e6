export {
  buildKeyboardLayout,
  cKeyCaption,
  DEFAULT_END_NOTE,
  DEFAULT_START_NOTE,
  isBlackKey,
  isWhiteKey,
  keyElementMode,
  keyGeometry,
  type BlackKey,
  type KeyboardLayout,
  type KeyElementMode,
  type KeyGeometry,
  type WhiteKey
} from './layout';
export {
  bucketRollBars,
  DEFAULT_LOOK_AHEAD_SECONDS,
  defaultRollLabel,
  effectiveLookAhead,
  layoutRollBars,
  rollOffsetPercent,
  rollTimeText,
  rollWindowIndex,
  type RollBar,
  type RollBuckets,
  type RollLabel,
  type RollLayoutInput
} from './roll';
export { default as PianoKeyboard } from './PianoKeyboard.svelte';
export { default as FallingNotesRoll } from './FallingNotesRoll.svelte';
