// Saves and imports that run at once, of different ids whose file names
// sanitise alike: every answered save must open back with its own bytes.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "http/tests/loopback_server.hpp"
#include "lib/text.hpp"
#include "library_saved/download.hpp"
#include "library_saved/library.hpp"
#include "library_store/tests/store_fixture.hpp"
#include "test-support/await_sync.hpp"

namespace keyloft::library {
namespace {

using ConcurrentSaves = testing::PrivateCache;

// One writer per entry of kLetters, since id_for looks up kLetters by writer number.
constexpr int kWriters = 8;
// Three Cyrillic letters and a round digit: every id of a round is "___<d>.mid".
const std::vector<std::string> kLetters = {"абв", "где", "ёжз", "ийк", "лмн", "опр", "сту", "фхц"};

// Writer 1 in round 3 gets "где3". All eight ids of a round sanitise to the same file name, so
// every save of the round competes for it.
std::string id_for(int writer, int round) { return kLetters[writer] + std::to_string(round); }
std::string song_for(int writer, int round) {
  return "MThd song " + std::to_string(writer) + " of round " + std::to_string(round);
}
std::string b64(const std::string& s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

// Runs `one(writer)` on kWriters threads released together.
template <class F>
void all_at_once(F one) {
  // A start barrier: each thread counts itself ready and yields until all kWriters have, so the
  // calls begin as close together as scheduling allows.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w)
    threads.emplace_back([&, w] {
      ++ready;
      while (ready.load() < kWriters) std::this_thread::yield();
      one(w);
    });
  for (auto& t : threads) t.join();
}

TEST_F(ConcurrentSaves, ImportsOfIdsThatSanitiseAlikeKeepEverySong) {
  for (int round = 0; round < 10; ++round) {
    for (std::string source : {"local", "recorded"}) {
      // Every slot starts as an error, so a thread that never stored its answer fails the check.
      // Each thread writes only its own index.
      std::vector<Result<SavedMidiPayload>> answers(kWriters, Err{"not run"});
      all_at_once([&](int w) {
        answers[w] = import_midi_bytes(source, id_for(w, round), std::nullopt, b64(song_for(w, round)), std::nullopt);
      });
      for (int w = 0; w < kWriters; ++w) {
        ASSERT_TRUE(answers[w]) << answers[w].error();
        // Opening after all threads have joined checks that no concurrent save ended up in another
        // id's file.
        auto opened = open_saved(source, id_for(w, round), std::nullopt);
        ASSERT_TRUE(opened) << source << " " << id_for(w, round) << ": " << opened.error();
        EXPECT_EQ(text(opened->bytes), song_for(w, round)) << source << " " << id_for(w, round);
      }
    }
  }
  auto list = list_saved();
  ASSERT_TRUE(list);
  // 10 rounds × 2 sources × 8 writers = 160 items. A save that overwrote another's file, or a
  // duplicate file, would change the count.
  EXPECT_EQ(list->size(), 10u * 2 * kWriters) << "one file per item";
}

TEST_F(ConcurrentSaves, CatalogueSavesOfIdsThatSanitiseAlikeKeepEverySong) {
  constexpr int kRounds = 6;
  nlohmann::json routes = nlohmann::json::object();
  for (int round = 0; round < kRounds; ++round)
    for (int w = 0; w < kWriters; ++w)
      routes["/uploads/" + encode_path_segment(id_for(w, round)) + ".mid"] = {{"body", song_for(w, round)}};
  http::testing::LoopbackServer server(nlohmann::json({{"routes", routes}}).dump());
  // Both catalogue sites point at the loopback server.
  const CatalogSites sites{server.base(), server.base()};

  for (int round = 0; round < kRounds; ++round) {
    std::vector<Result<SavedMidiPayload>> answers(kWriters, Err{"not run"});
    all_at_once([&](int w) {
      // Each thread waits for its own save's answer, so eight catalogue saves are in flight at
      // once.
      answers[w] = keyloft::testing::await_sync(
          [&] { return save_catalog_item(http::default_client(), sites, "bitmidi", id_for(w, round), std::nullopt); });
    });
    for (int w = 0; w < kWriters; ++w) {
      ASSERT_TRUE(answers[w]) << answers[w].error();
      EXPECT_EQ(text(answers[w]->bytes), song_for(w, round));
      auto opened = open_saved("bitmidi", id_for(w, round), std::nullopt);
      ASSERT_TRUE(opened) << id_for(w, round) << ": " << opened.error();
      EXPECT_EQ(text(opened->bytes), song_for(w, round)) << id_for(w, round);
    }
  }
}

}  // namespace
}  // namespace keyloft::library
