// What the benchmarks read of a process from /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';

const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
/** Milliseconds in one of the clock ticks /proc counts times in. */
export const TICK_MS = 1000 / CLOCK_TICKS;

/**
 * A /proc stat line (`/proc/<pid>/stat` or `/proc/<pid>/task/<tid>/stat`): the name and the
 * fields after it, counted from the state (fields[1] is the parent, [11] and [12] user and system
 * ticks); null once it is gone.
 */
export function readStat(path) {
  try {
    const text = readFileSync(path, 'utf8');
    const close = text.lastIndexOf(')');
    return { comm: text.slice(text.indexOf('(') + 1, close), fields: text.slice(close + 2).split(' ') };
  } catch {
    return null;
  }
}

/** CPU seconds (user + system, all threads) a process has used so far; 0 once it is gone. */
export function cpuSeconds(pid) {
  const stat = readStat(`/proc/${pid}/stat`);
  return stat ? (Number(stat.fields[11]) + Number(stat.fields[12])) / CLOCK_TICKS : 0;
}

/** Resident memory in MB; NaN once the process is gone. */
export function rssMb(pid) {
  try {
    const kb = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1];
    return kb ? Number(kb) / 1024 : NaN;
  } catch {
    return NaN;
  }
}
