// Every command that fetches over HTTP against hostile loopback servers:
// deep JSON, huge and lying bodies, an endless drip, a gzip bomb, a redirect
// loop and a very long header line. Each case is answered with an error, in
// bounded time, and the process's peak memory stays far below the bodies
// offered.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "video/amt_engine_cache/download.hpp"
#include "archive/search.hpp"
#include "bitmidi/search.hpp"
#include "http/tests/loopback_server.hpp"
#include "library_saved/download.hpp"
#include "test-support/await_sync.hpp"
#include "test-support/temp_home.hpp"
#include "update_download/download.hpp"

namespace keyloft {
namespace {

using namespace std::chrono_literals;
using http::testing::LoopbackServer;

constexpr auto kTimeout = 2s;

// Peak resident memory of this process so far, in megabytes.
long peak_megabytes() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word)
    if (word == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb / 1024;
    }
  return -1;
}

// The error text of one command run against `base`, or "<succeeded>".
using Command = std::function<std::string(const std::string& base)>;

template <class F>
std::string error_of(F f) {
  auto got = keyloft::testing::await_sync(std::move(f));
  return got ? std::string("<succeeded>") : got.error();
}

struct NamedCommand {
  const char* name;
  const char* path;  // the path it fetches first
  bool reads_json;
  Command run;
};

std::vector<NamedCommand> commands() {
  return {
      {"archive_search", "/advancedsearch.php", true,
       [](const std::string& base) {
         return error_of([&] { return archive::search(http::default_client(), base, "x", 0, 50, kTimeout); });
       }},
      {"bitmidi_search", "/api/midi/search", true,
       [](const std::string& base) {
         return error_of([&] { return bitmidi::search(http::default_client(), base, "x", 0, 50, kTimeout); });
       }},
      {"library_save_midi (archive metadata)", "/metadata/h", true,
       [](const std::string& base) {
         // (The sites by value: the coroutine outlives the call's temporaries.)
         return error_of([sites = library::CatalogSites{base, base}] {
           return library::save_catalog_item(http::default_client(), sites, "archive", "h", std::nullopt,
                                             {kTimeout, kTimeout});
         });
       }},
      {"library_save_midi (MIDI file)", "/uploads/h.mid", false,
       [](const std::string& base) {
         // (The sites by value: the coroutine outlives the call's temporaries.)
         return error_of([sites = library::CatalogSites{base, base}] {
           return library::save_catalog_item(http::default_client(), sites, "bitmidi", "h", std::nullopt,
                                             {kTimeout, kTimeout});
         });
       }},
      {"amt_engine_ensure_transkun", "/transkun.onnx", false,
       [](const std::string& base) {
         return error_of([&] {
           return amt_engine_cache::ensure_transkun(http::default_client(), nullptr, {base, kTimeout});
         });
       }},
      {"download_pending_update", "/update.bin", false,
       [](const std::string& base) {
         return error_of([&] {
           return update::download_pending_update(http::default_client(), update_download_cancel_flag,
                                                  {base + "/update.bin", std::string(64, 'a'), "update.bin", 1'000'000},
                                                  nullptr, kTimeout);
         });
       }},
  };
}

struct HostileCase {
  const char* name;
  nlohmann::json route;    // what every path answers
  bool json_only = false;  // only hostile to a reader of JSON (other bytes are a file's own)
  // The undecoded bytes are a plausible MIDI file to save as they are.
  bool midi_may_keep = false;
};

std::vector<HostileCase> hostile_cases() {
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  return {
      {"100,000 nested arrays", {{"body", deep}}, true},
      {"5 GB body", {{"stream_size", 5'000'000'000}}},
      {"5 GB body without a length", {{"stream_size", 5'000'000'000}, {"length", false}}},
      {"a length of 50 GB, 4 KB sent", {{"stream_size", 4000}, {"declared_length", 50'000'000'000}}},
      {"an endless drip", {{"endless", true}, {"chunk", 1}, {"delay_ms", 20}, {"length", false}}},
      {"a gzip bomb (100 MB of zeros)", {{"gzip_zeros", 100'000'000}}, false, true},
      {"a redirect loop", {{"status", 302}, {"headers", {{"Location", "<self>"}}}}},
      {"a 300 KB header line", {{"headers", {{"X-Filler", std::string(300'000, 'a')}}}, {"body", "{}"}}},
  };
}

TEST(HostileServers, EveryFetchingCommandAnswersAnErrorInBoundedTimeAndMemory) {
  const auto all = commands();
  for (const auto& hostile : hostile_cases()) {
    keyloft::testing::TempHome home;  // nothing saved by an earlier case answers from the library
    nlohmann::json routes = nlohmann::json::object();
    for (const auto& command : all) {
      routes[command.path] = hostile.route;
      if (hostile.route.contains("headers") && hostile.route["headers"].value("Location", "") == "<self>")
        routes[command.path]["headers"]["Location"] = command.path;
    }
    LoopbackServer server(nlohmann::json({{"routes", routes}}).dump());
    for (const auto& command : all) {
      if (hostile.json_only && !command.reads_json) continue;
      const auto start = std::chrono::steady_clock::now();
      const std::string error = command.run(server.base());
      const auto took = std::chrono::steady_clock::now() - start;
      SCOPED_TRACE(std::string(hostile.name) + " / " + command.name + ": " + error);
      if (!(hostile.midi_may_keep && std::string_view(command.path) == "/uploads/h.mid")) {
        EXPECT_NE(error, "<succeeded>");
      }
      EXPECT_EQ(error.find("Out of memory"), std::string::npos);
      EXPECT_LT(took, kTimeout + 3s);
    }
  }
  EXPECT_LT(peak_megabytes(), 400) << "no body is held whole";
}

// The texts the catalogue commands give, so the user learns what happened.
TEST(HostileServers, CatalogueAnswersSayWhatWasWrong) {
  keyloft::testing::TempHome home;
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  nlohmann::json routes = {
      {"/deep/advancedsearch.php", {{"body", deep}}},
      {"/deep/api/midi/search", {{"body", deep}}},
      {"/deep/metadata/h", {{"body", deep}}},
      {"/huge/advancedsearch.php", {{"stream_size", 300'000'000}, {"length", false}}},
      {"/huge/api/midi/search", {{"stream_size", 4000}, {"declared_length", 300'000'000}}},
      {"/huge/metadata/h", {{"stream_size", 300'000'000}}},
      {"/huge/uploads/h.mid", {{"stream_size", 300'000'000}, {"length", false}}},
      {"/header/advancedsearch.php", {{"headers", {{"X-Filler", std::string(300'000, 'a')}}}, {"body", "{}"}}},
      {"/drip/api/midi/search", {{"endless", true}, {"chunk", 1}, {"delay_ms", 20}, {"length", false}}},
  };
  LoopbackServer server(nlohmann::json({{"routes", routes}}).dump());
  const auto all = commands();
  auto run = [&](std::size_t index, const std::string& prefix) { return all[index].run(server.base() + prefix); };
  EXPECT_EQ(run(0, "/deep"), "Internet Archive returned invalid JSON (nested too deeply)");
  EXPECT_EQ(run(1, "/deep"), "BitMidi returned invalid JSON (nested too deeply)");
  EXPECT_EQ(run(2, "/deep"), "Archive metadata invalid JSON (nested too deeply)");
  EXPECT_EQ(run(0, "/huge"), "Internet Archive answer too large (over 8 MB)");
  EXPECT_EQ(run(1, "/huge"), "BitMidi answer too large (over 8 MB)");
  EXPECT_EQ(run(2, "/huge"), "Archive metadata too large (over 16 MB)");
  EXPECT_EQ(run(3, "/huge"), "Download too large (over 32 MB)");
  EXPECT_EQ(run(0, "/header"), "Internet Archive network error: response header too long");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(1, "/drip").rfind("BitMidi read error: Timeout was reached", 0), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kTimeout + 2s) << "the total time-out ends the transfer";
}

}  // namespace
}  // namespace keyloft
