// The engine menu's entries: each engine's translated name and approximate size.
import { isAmtEngineId, type AmtEngineId } from './engine-ids';
import { formatEngineSize, listAmtEngines } from './registry';

export interface AmtEngineMenuOption {
  value: AmtEngineId;
  label: string;
}

export function amtEngineMenuOptions(translate: (key: string) => string, serverOnly = false): AmtEngineMenuOption[] {
  return listAmtEngines({ serverOnly }).map((e) => ({
    value: e.id,
    label: `${translate(e.labelKey)} ${formatEngineSize(e.sizeBytesApprox)}`
  }));
}

/** The engine a menu choice stands for, or null for anything that is no engine id. */
export function chosenAmtEngine(value: string): AmtEngineId | null {
  return isAmtEngineId(value) ? value : null;
}
