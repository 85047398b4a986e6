// Crash safety: a child process imports items in a loop and is killed
// (SIGKILL) in the middle; the library then holds only whole files, each
// readable, and every item that was answered as saved.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/text.hpp"
#include "library_saved/library.hpp"
#include "library_store/tests/store_fixture.hpp"

namespace {

constexpr const char* kChildVariable = "KEYLOFT_CRASH_TEST_CHILD";

// Item i's bytes: a real MIDI file followed by the item's number, so every
// item's whole content is known.
std::string item_bytes(int i) { return keyloft::library::testing::debian_midi("aria/barb.mid") + std::to_string(i); }

// In the child (started by the test with kChildVariable set): import items
// for ever, one line on standard output per answered import.
[[maybe_unused]] const bool child_ran = [] {
  if (std::getenv(kChildVariable) == nullptr) return false;
  for (int i = 0;; ++i) {
    const std::string bytes = item_bytes(i);
    auto done = keyloft::library::import_midi_bytes(
        "local", "item-" + std::to_string(i), std::nullopt,
        keyloft::encode_base64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), std::nullopt);
    if (!done) _exit(2);
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
}();

using CrashSafety = keyloft::library::testing::PrivateCache;

TEST_F(CrashSafety, AKilledImportLoopLeavesOnlyWholeReadableItems) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::setenv(kChildVariable, "1", 1);
    ::execl("/proc/self/exe", "crash-child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* lines = ::fdopen(out[0], "r");
  int answered = -1;
  for (int n; answered < 40 && std::fscanf(lines, "%d", &n) == 1;) answered = n;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  std::fclose(lines);
  ASSERT_GE(answered, 40) << "the child stopped early";

  for (int i = 0; i <= answered; ++i) {
    auto opened = keyloft::library::open_saved("local", "item-" + std::to_string(i), std::nullopt);
    ASSERT_TRUE(opened) << i << ": " << opened.error();
    EXPECT_EQ(std::string(opened->bytes.begin(), opened->bytes.end()), item_bytes(i)) << i;
  }
  auto list = keyloft::library::list_saved();
  ASSERT_TRUE(list);
  EXPECT_GE(list->size(), static_cast<std::size_t>(answered + 1));
  for (const auto& item : *list) {
    const int i = std::stoi(item.id.substr(5));
    EXPECT_EQ(read(saved() / "local" / item.file_name), item_bytes(i)) << item.file_name << " is whole";
  }
}

}  // namespace
