// Writes every native error text, with a sample reason, and the code the
// pages' classifier must give it, as a JSON list on standard output. The
// build writes it to native-error-texts.json; the pages' test
// (src/shared/lib/errors/native-error-texts.test.ts) feeds each text to the
// classifier, so a rewording on either side fails a test.
//
// classifier "library": libraryErrorCode(text, "song:open")
// classifier "report":  errorCodeFromMessage(text), null for plain texts

#include <iostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "audio/output/errors.hpp"
#include "http/client.hpp"
#include "library_saved/download.hpp"
#include "library_store/store.hpp"
#include "lib/args.hpp"
#include "midi/engine/errors.hpp"
#include "platform/platform.hpp"
#include "video/youtube_amt/video_cache.hpp"

namespace {

// Builds one list element with the keys classifier, text and code. A null code is written as JSON
// null, the value expected for texts with no code.
nlohmann::json entry(std::string_view classifier, std::string text, const char* code) {
  nlohmann::json e{{"classifier", classifier}, {"text", std::move(text)}};
  e["code"] = code == nullptr ? nlohmann::json(nullptr) : nlohmann::json(code);
  return e;
}

// Puts the reason straight after the prefix with no separator, so any colon or space must already
// end the prefix.
std::string with(std::string_view prefix, std::string_view reason) { return std::string(prefix) + std::string(reason); }

}  // namespace

int main() {
  using namespace keyloft;
  // The list is written in push order, so each text sits at a fixed position in the output.
  nlohmann::json list = nlohmann::json::array();
  // Each lambda fixes the classifier name, so every row below reads as a text and its expected
  // code.
  auto library = [&](std::string text, const char* code) { list.push_back(entry("library", std::move(text), code)); };
  auto report = [&](std::string text, const char* code) { list.push_back(entry("report", std::move(text), code)); };

  // The failures writing a saved file expect library:io. The cache, directory, migration and
  // sidecar failures that follow expect song:open.
  library(with(store_errors::kSavedTempCreateFailed, "No such file or directory"), "library:io");
  library(with(store_errors::kSavedTempWriteFailed, "No space left on device"), "library:io");
  library(with(store_errors::kSavedRenameFailed, "Permission denied"), "library:io");
  library(with(store_errors::kCacheDirUnavailable, "no cache directory"), "song:open");
  library(with(store_errors::kCannotMigrateLibrary, "Permission denied"), "song:open");
  library(with(store_errors::kCannotCreateSavedDir, "Permission denied"), "song:open");
  library(with(store_errors::kCannotMigrate, "/x/archive/a.mid: Permission denied"), "song:open");
  library(with(store_errors::kSidecarEncode, "invalid UTF-8 byte at index 0: 0xFF"), "song:open");
  // These texts come from http::too_large_text with the library's own limits. A change to that
  // wording or to either limit therefore changes the written text.
  library(http::too_large_text("Download", library::kMaxMidiBytes), "upstream");
  library(http::too_large_text("Archive metadata", library::kMaxMetadataBytes), "upstream");
  // These two texts are written out literally rather than built from constants.
  library("Archive metadata invalid JSON (nested too deeply)", "upstream");
  library("Download network error: response header too long", "network");

  // Audio device and stream failures, and the MIDI ones below, are expected to classify as plain
  // texts, so their code is null.
  report(with(audio::errors::kListDevicesFailed, "ALSA error"), nullptr);
  report(with(audio::errors::kDefaultConfigFailed, "no device"), nullptr);
  report(with(audio::errors::kUnsupportedFormat, "u16"), nullptr);
  report(with(audio::errors::kBuildStreamFailed, "busy"), nullptr);
  report(with(audio::errors::kStartStreamFailed, "busy"), nullptr);
  report(std::string(audio::errors::kFatalStart), nullptr);
  report(with(midi::errors::kInputNotFound, "Piano:Port 1 24:0"), nullptr);
  report(with(midi::errors::kInputConnectFailed, "busy"), nullptr);
  report(with(midi::errors::kOutputNotFound, "Piano:Port 1 24:0"), nullptr);
  report(with(midi::errors::kOutputConnectFailed, "busy"), nullptr);
  report(with(midi::errors::kSendFailed, "busy"), nullptr);
  // Only these two report texts carry a code.
  report(std::string(platform_errors::kUnsupported), "unsupported");
  report(std::string(youtube_amt::kAudioTooLargeForAnswer), "youtube:failed");
  // The argument-check texts come from the lib/args helpers and are all expected to be plain.
  report(missing_key_error("audio_note_on", "note"), nullptr);
  report(invalid_args_error("audio_note_on", "note", "invalid type: string \"x\", expected u8"), nullptr);
  report(state_not_managed_error("state", "audio_ensure"), nullptr);

  // Two-space indentation. Nothing else goes to standard output, so the output is a single JSON
  // document.
  std::cout << list.dump(2) << '\n';
  return 0;
}
