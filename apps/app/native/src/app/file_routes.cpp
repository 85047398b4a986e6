/*
 * Registers two file routes on the bridge. Each route pairs a URL prefix and the command whose
 * permission it shares with a lookup that opens the checked file.
 */
#include "app/file_routes.hpp"

#include <filesystem>
#include <string>

#include "video/amt_engine_cache/model_files.hpp"
#include "lib/result.hpp"
#include "video/youtube_amt/video_cache.hpp"

namespace keyloft {

namespace {

// A successful lookup gives a target holding the handle and an empty error. A failed one gives no
// handle and the lookup's error text.
template <class Lookup>
shell::FileRoute route(std::string_view prefix, std::string_view command, Lookup lookup) {
  return {std::string(prefix), std::string(command), [lookup](std::string_view name) {
            Result<shell::FileHandle> file = lookup(name);
            return file ? shell::FileTarget{std::move(*file), {}} : shell::FileTarget{{}, file.error()};
          }};
}

}  // namespace

void install_file_routes(shell::Bridge& bridge) {
  bridge.add_file_route(
      route(kTranskunFileRoute, "amt_engine_read_transkun_file", amt_engine_cache::open_transkun_file));
  bridge.add_file_route(route(kYoutubeAudioRoute, "youtube_read_audio", youtube_amt::open_audio_file));
}

}  // namespace keyloft
