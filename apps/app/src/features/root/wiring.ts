// The one place the app hands the feature modules each other's services, once at start: the
// search gets the library save and the video search, the video import gets the engines'
// transcription and the library's content key, the local audio import gets the library import
// and the server conversion.
import {
  prepareAmtEngine,
  provideLocalAudioImport,
  transcribeAudioToMidi,
  localAudioIdentity,
  type AmtRunOptions,
  type AmtEngineId
} from '$shared/lib/amt';
import { runLocalAudioAmtViaApi as runServerConvert } from '$shared/lib/amt';
import { translate } from '$shared/lib/i18n';
import { importTranscribedLocalMidi, saveCatalogItem, songContentId } from '$shared/lib/library';
import { parseYoutubeUrl, searchYoutube, youtubeErrorMessage, youtubeErrorReason } from '$shared/lib/youtube';
import { configureSearchServices } from '$features/search';
import { configureYoutubeImport, setYoutubeJobEngine } from '$features/video-import';

/** The server conversion with the library's import and the audio identity. */
function runLocalAudioAmtViaApi(bytes: Uint8Array, fileName: string, options: AmtRunOptions, engineId: AmtEngineId) {
  return runServerConvert(bytes, fileName, options, engineId, { localAudioIdentity, importTranscribedLocalMidi });
}

let wired = false;

export function wireServices(): void {
  if (wired) return;
  wired = true;
  provideLocalAudioImport({ importTranscribedLocalMidi, runLocalAudioAmtViaApi });
  configureYoutubeImport({ transcribe: transcribeAudioToMidi, songContentId, prepareEngine: prepareAmtEngine });
  configureSearchServices({
    saveCatalogItem,
    searchYoutube,
    parseYoutubeUrl,
    youtubeErrorReason,
    youtubeErrorMessage: (message) => youtubeErrorMessage(message, translate),
    setYoutubeJobEngine
  });
}
