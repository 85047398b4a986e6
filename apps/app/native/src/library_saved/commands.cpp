/*
 * Turns library engine results into the JSON shapes that the commands answer with, and implements
 * the library commands. Each command copies its arguments into a job, runs the job on the blocking
 * pool through on_pool, and encodes the Result's value; the Result's error text passes through
 * unchanged as a failure answer. An exception from the job becomes the command's join text
 * followed by the exception message.
 */
#include "library_saved/commands.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "lib/runtime.hpp"
#include "lib/text.hpp"

namespace keyloft::library {

nlohmann::ordered_json to_json(const SavedMidiItem& item) {
  nlohmann::ordered_json j;
  j["source"] = item.source;
  j["id"] = item.id;
  j["title"] = item.title;
  // engineId is written as JSON null when unset, so the key is always present.
  j["engineId"] = item.engine_id ? nlohmann::ordered_json(*item.engine_id) : nlohmann::ordered_json(nullptr);
  j["openedAt"] = item.opened_at;
  j["fileName"] = item.file_name;
  j["revision"] = item.revision;
  return j;
}

nlohmann::ordered_json to_json(const SavedMidiPayload& payload) {
  nlohmann::ordered_json j;
  // The MIDI bytes travel as Base64 because JSON carries text only.
  j["base64"] = encode_base64(payload.bytes);
  j["fileName"] = payload.file_name;
  j["fromCache"] = payload.from_cache;
  return j;
}

namespace commands {

namespace {

// The view points into the job's own captured optional, so it stays valid for the engine call made
// inside that job.
std::optional<std::string_view> view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Runs `work` (returning a Result) on the blocking pool and answers
// `encode(value)` or its error; `join_text` when the job ends abnormally.
template <class Work, class Encode>
asio::awaitable<shell::Answer> on_pool(const char* join_text, Work work, Encode encode) {
  // answer is set on both the success and the exception path before the try ends, so dereferencing
  // it at co_return always finds a value.
  std::optional<shell::Answer> answer;
  try {
    // An exception thrown by the job surfaces here and becomes, for example, "List saved join
    // error: " followed by e.what().
    auto result = co_await runtime().run_blocking(std::move(work));
    answer = result ? shell::Answer::success(encode(*result)) : shell::Answer::failure(result.error());
  } catch (const std::exception& e) {
    answer = shell::Answer::failure(std::string(join_text) + e.what());
  }
  co_return std::move(*answer);
}

// The shared encoder for the three commands whose answer is {base64, fileName, fromCache}.
auto payload_answer = [](const SavedMidiPayload& p) { return to_json(p); };

}  // namespace

// This command is a coroutine and awaits on_pool itself; the others return on_pool's awaitable
// directly.
asio::awaitable<shell::Answer> list_saved(const CommandArgs&, shell::AppHandle&) {
  co_return co_await on_pool(
      "List saved join error: ", [] { return keyloft::library::list_saved(); },
      [](const std::vector<SavedMidiItem>& items) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto& item : items) list.push_back(to_json(item));
        nlohmann::ordered_json j;
        j["items"] = std::move(list);
        return j;
      });
}

asio::awaitable<shell::Answer> open_saved(const CommandArgs& args, shell::AppHandle&) {
  return on_pool(
      "Open saved join error: ",
      [source = args.text("source"), id = args.text("id"), engine = args.text_or_null("engineId")] {
        return keyloft::library::open_saved(source, id, view(engine));
      },
      payload_answer);
}

asio::awaitable<shell::Answer> delete_saved(const CommandArgs& args, shell::AppHandle&) {
  return on_pool(
      "Delete saved join error: ",
      [source = args.text("source"), id = args.text("id"), engine = args.text_or_null("engineId"),
       revision = args.text_or_null("revision")] {
        return keyloft::library::delete_saved(source, id, view(engine), view(revision));
      },
      [](const SavedMidiDeleteResult& result) {
        nlohmann::ordered_json j;
        j["removedFiles"] = result.removed_files;
        // "replaced" is only emitted when true; otherwise the key is absent.
        if (result.replaced) j["replaced"] = true;
        return j;
      });
}

asio::awaitable<shell::Answer> export_saved(const CommandArgs& args, shell::AppHandle&) {
  return on_pool(
      "Export saved join error: ",
      [source = args.text("source"), id = args.text("id"), engine = args.text_or_null("engineId"),
       title = args.text_or_null("title")] {
        return keyloft::library::export_saved(source, id, view(engine), view(title));
      },
      [](const SavedMidiExport& e) {
        nlohmann::ordered_json j;
        j["base64"] = encode_base64(e.bytes);
        j["suggestedFileName"] = e.suggested_file_name;
        return j;
      });
}

asio::awaitable<shell::Answer> import_local_midi(const CommandArgs& args, shell::AppHandle&) {
  return on_pool(
      "Import local join error: ",
      [id = args.text("id"), title = args.text_or_null("title"), base64 = args.text("base64"),
       engine = args.text_or_null("engineId")] {
        // A local import carries the optional engineId, while a recorded import below always
        // passes no engine.
        return import_midi_bytes("local", id, view(title), base64, view(engine));
      },
      payload_answer);
}

asio::awaitable<shell::Answer> import_recorded_midi(const CommandArgs& args, shell::AppHandle&) {
  return on_pool(
      "Import recorded join error: ",
      [id = args.text("id"), title = args.text_or_null("title"), base64 = args.text("base64")] {
        return import_midi_bytes("recorded", id, view(title), base64, std::nullopt);
      },
      payload_answer);
}

}  // namespace commands

}  // namespace keyloft::library
