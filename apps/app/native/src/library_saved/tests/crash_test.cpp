// Crash safety: a child process imports items in a loop and is killed
// (SIGKILL) at a random point of a save, round after round; the ids
// sanitise alike, so plain and tagged names are in play. After each round a
// fresh start of the program (a child that only lists the library) clears
// what the killed save left, and then every answered save opens back with
// its own bytes (or those of the save that was killed, when it got that
// far), each file has the sidecar that names its id, and no temporary file
// stays.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/text.hpp"
#include "library_saved/library.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/tests/store_fixture.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "KEYLOFT_CRASH_TEST_CHILD";
constexpr const char* kFirstVariable = "KEYLOFT_CRASH_TEST_FIRST";

// Six Cyrillic ids that sanitise alike ("___0.mid", then tagged names), ten
// such groups: the first 60 saves are each an item's first, later ones save
// the same ids again.
const std::vector<std::string> kLetters = {"абв", "где", "ёжз", "ийк", "лмн", "опр"};
std::string id_of(int i) { return kLetters[static_cast<std::size_t>(i) % 6] + std::to_string(i / 6 % 10); }

// Save i's bytes: a real MIDI file followed by the save's number.
std::string item_bytes(int i) { return keyloft::library::testing::debian_midi("aria/barb.mid") + std::to_string(i); }

// In the child (started by the test with kChildVariable set): "start" only
// lists the library and exits, as a program start does; "save" imports
// saves from number kFirstVariable on, for ever, one line on standard
// output per answered save.
[[maybe_unused]] const bool child_ran = [] {
  const char* mode = std::getenv(kChildVariable);
  if (mode == nullptr) return false;
  if (std::string(mode) == "start") _exit(keyloft::library::list_saved() ? 0 : 2);
  for (int i = std::atoi(std::getenv(kFirstVariable));; ++i) {
    const std::string bytes = item_bytes(i);
    auto done = keyloft::library::import_midi_bytes(
        "local", id_of(i), std::nullopt,
        keyloft::encode_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), std::nullopt);
    if (!done) _exit(2);
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
}();

pid_t start_child(const char* mode, int first, int* out_fd) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::setenv(kChildVariable, mode, 1);
    ::setenv(kFirstVariable, std::to_string(first).c_str(), 1);
    ::execl("/proc/self/exe", "crash-child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  *out_fd = out[0];
  return child;
}

using CrashSafety = keyloft::library::testing::PrivateCache;

TEST_F(CrashSafety, SavesKilledAtRandomPointsLeaveEveryAnsweredItemWholeWithItsSidecar) {
  std::mt19937 random(20261215);
  std::map<std::string, int> answered;                // id -> its last answered save
  std::map<std::string, std::set<int>> maybe_landed;  // id -> saves killed midway
  int next = 0;
  constexpr int kRounds = 24;
  for (int round = 0; round < kRounds; ++round) {
    int fd = -1;
    pid_t child = start_child("save", next, &fd);
    ASSERT_GT(child, 0);
    FILE* lines = ::fdopen(fd, "r");
    const int wanted = next + 3 + static_cast<int>(random() % 12);
    int last = next - 1;
    for (int n; last < wanted && std::fscanf(lines, "%d", &n) == 1;) {
      last = n;
      answered[id_of(n)] = n;
    }
    // Somewhere inside the next save.
    ::usleep(static_cast<useconds_t>(random() % 3000));
    ::kill(child, SIGKILL);
    for (int n; std::fscanf(lines, "%d", &n) == 1;) {
      last = n;
      answered[id_of(n)] = n;
    }
    ::waitpid(child, nullptr, 0);
    std::fclose(lines);
    ASSERT_GE(last, wanted) << "the child stopped early";
    maybe_landed[id_of(last + 1)].insert(last + 1);
    next = last + 2;

    // The program starts again.
    pid_t start = start_child("start", 0, &fd);
    ASSERT_GT(start, 0);
    int status = 0;
    ::waitpid(start, &status, 0);
    ::close(fd);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> partials;
    for (const auto& e : fs::directory_iterator(saved() / "local"))
      if (e.path().extension() == ".partial") partials.push_back(e.path().filename().string());
    EXPECT_TRUE(partials.empty()) << "round " << round << ": " << partials.front() << " stayed";

    for (const auto& [id, n] : answered) {
      auto opened = keyloft::library::open_saved("local", id, std::nullopt);
      ASSERT_TRUE(opened) << "round " << round << ", " << id << ": " << opened.error();
      const std::string got(opened->bytes.begin(), opened->bytes.end());
      bool own = got == item_bytes(n);
      for (int k : maybe_landed[id]) own = own || (k > n && got == item_bytes(k));
      EXPECT_TRUE(own) << "round " << round << ": " << id << " opened another save's bytes";
    }
    auto list = keyloft::library::list_saved();
    ASSERT_TRUE(list);
    std::set<std::string> ids;
    for (const auto& item : *list) {
      auto sidecar =
          keyloft::library::read_search_sidecar(keyloft::library::sidecar_path_for(saved() / "local" / item.file_name));
      EXPECT_TRUE(sidecar && sidecar->id == item.id)
          << "round " << round << ": " << item.file_name << " has no sidecar naming its id";
      EXPECT_TRUE(answered.count(item.id) || maybe_landed.count(item.id)) << item.id << " was never saved";
      EXPECT_TRUE(ids.insert(item.id).second) << item.id << " is listed twice";
    }
    if (HasFailure()) break;
  }
}

}  // namespace
