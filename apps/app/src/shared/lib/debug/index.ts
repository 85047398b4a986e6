// Developer switch: tagged console logging and technical details on user-facing failures.
export { applyDeveloperSettings, debugLog, errorDetail, isDebugLogging, withErrorDetail } from './log';
