// The save dialog on a private X server (Xvfb); skipped when none can start.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "plugins/plugins.hpp"
#include "test-support/commands.hpp"
#include "test-support/temp_home.hpp"

namespace fs = std::filesystem;
using keyloft::shell::Answer;
using nlohmann::json;

namespace {

// Process id of Xvfb, 0 until forked and negative if the fork failed; TearDown signals it only
// when positive.
pid_t g_xvfb = 0;
// True only when the X server came up and GTK initialised on it; every SaveDialogTest skips
// otherwise.
bool g_gtk = false;

// Starts Xvfb on a free display it picks itself and points DISPLAY at it.
bool start_display() {
  // Xvfb writes the display number it picked, ended by a newline, into the write end of this pipe
  // (its -displayfd option).
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // In the child, exec replaces the process; if Xvfb cannot be run, _exit(127) ends the child
  // without running the test binary's exit handlers.
  g_xvfb = ::fork();
  if (g_xvfb == 0) {
    ::close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (g_xvfb < 0) return false;
  // The parent closed its write end, so if Xvfb dies without writing, read returns 0 and this loop
  // ends instead of blocking.
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  // No number means no server; otherwise the variables below point GTK at the private display,
  // without portals, the accessibility bus, stored settings or Wayland.
  if (number.empty()) return false;
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  ::setenv("GTK_USE_PORTAL", "0", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  return true;
}

class DisplayEnvironment : public ::testing::Environment {
 public:
  // The && keeps gtk_init_check from running when no display started; it returns false rather than
  // aborting when it cannot open one.
  void SetUp() override { g_gtk = start_display() && gtk_init_check(nullptr, nullptr); }
  void TearDown() override {
    if (g_xvfb > 0) {
      ::kill(g_xvfb, SIGTERM);
      ::waitpid(g_xvfb, nullptr, 0);
    }
  }
};
// Registered during static initialisation, so gtest runs SetUp once before all tests and TearDown
// after them, and owns the environment object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the main loop until `done` or the time limit.
template <class F>
bool pump_until(F done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // One non-blocking iteration lets GTK handle pending events such as showing the dialog; the 1
    // ms sleep keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Polls the toplevel windows until a visible file chooser dialog appears; null if none shows
// within pump_until's ten seconds.
GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  pump_until([&] {
    // The list is new but its windows are not referenced, so only the list is freed.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l; l = l->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
        found = GTK_FILE_CHOOSER_DIALOG(l->data);
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

struct Pending {
  // Shared with the responder's callback, so the answer given when the dialog closes lands here
  // after start has returned.
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
};

Pending start(const std::string& command, const json& args, std::uint64_t page_id = 0) {
  // One dialog plug-in for the whole binary, made on first use, after the environment set GTK up.
  static auto plugin = keyloft::plugins::make_dialog_plugin();
  Pending p;
  keyloft::shell::Responder responder([slot = p.answer](Answer a) { *slot = std::move(a); });
  keyloft::shell::Invocation inv;
  inv.window_label = "main";
  inv.plugin = "dialog";
  inv.command = command;
  inv.args = args;
  inv.page_id = page_id;
  keyloft::shell::AppHandle app;
  // The router takes the call at once even though the dialog answers later.
  EXPECT_TRUE(plugin.router(inv, responder, app));
  EXPECT_TRUE(responder.answered()) << "the dialog must take the responder with it";
  return p;
}

// The chooser loads its folder before it can accept.
bool wait_until_loaded(GtkFileChooserDialog* chooser) {
  // Done once the chooser reports a file name; each returned string is freed and only whether it
  // was null is kept.
  return pump_until([&] {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    g_free(file);
    return file != nullptr;
  });
}

// A private home, a folder outside the write scope and a shown main window.
class SaveDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_gtk) GTEST_SKIP() << "no X server for GTK";
    fs::create_directories(dir_);
    main_window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Shown so the chooser has a window to be transient for, which the first test asserts.
    gtk_widget_show(main_window_);
  }
  void TearDown() override {
    if (main_window_) gtk_widget_destroy(main_window_);
    fs::remove_all(dir_);
  }

  // Accepts the dialog as it opened (one Return); the chosen path.
  std::optional<std::string> accept_as_opened(const json& options, std::uint64_t page_id = 0) {
    // page_id is passed on so the grant created by the answer belongs to that page.
    auto pending = start("save", {{"options", options}}, page_id);
    GtkFileChooserDialog* chooser = open_chooser();
    if (!chooser || !wait_until_loaded(chooser)) return std::nullopt;
    // Same as pressing Return with the start folder and name left as the dialog opened them.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    // nullopt on timeout, on an error answer, or on an answer that is not a path, such as the null
    // of a cancel.
    if (!pump_until([&] { return pending.answer->has_value(); }) || !(*pending.answer)->ok ||
        !(*pending.answer)->value.is_string())
      return std::nullopt;
    return (*pending.answer)->value.get<std::string>();
  }

  keyloft::testing::TempHome home_;
  // Named by process id so parallel runs do not share it; writes there succeed only through a
  // grant from the dialog.
  const fs::path dir_ = fs::temp_directory_path() / ("kl-dialog-" + std::to_string(::getpid()));
  const keyloft::shell::Plugin files_ = keyloft::plugins::make_fs_plugin();
  GtkWidget* main_window_ = nullptr;
};

// A cancel must leave the write refused; an accept must allow exactly one write.
TEST_F(SaveDialogTest, CancelAnswersNullAndAcceptAnswersThePath) {
  const json write = {{"path", (dir_ / "My Song.mid").string()}, {"contents", "TVRoZA=="}};
  const std::string refused = "forbidden path: " + (dir_ / "My Song.mid").string();
  const json args = {
      {"options",
       {{"defaultPath", (dir_ / "My Song.mid").string()}, {"filters", {{{"name", "MIDI"}, {"extensions", {"mid"}}}}}}}};

  auto cancelled = start("save", args);
  GtkFileChooserDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  // Checked before any response: the call is still pending.
  EXPECT_FALSE(cancelled.answer->has_value()) << "the call stays open while the dialog shows";
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(main_window_));
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "My Song.mid");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return cancelled.answer->has_value(); }));
  EXPECT_TRUE((*cancelled.answer)->ok);
  EXPECT_TRUE((*cancelled.answer)->value.is_null());
  EXPECT_EQ(keyloft::testing::call_plugin(files_, "write_file", write).error(), refused) << "a cancel grants nothing";

  // dir_ exists and no part of it is hidden, so the dialog starts there with the proposed name and
  // one Return picks exactly the proposed path.
  EXPECT_EQ(accept_as_opened(args["options"]), (dir_ / "My Song.mid").string());
  // The file the user chose takes the one write that follows, and no other.
  auto first = keyloft::testing::call_plugin(files_, "write_file", write);
  ASSERT_TRUE(first.ok()) << first.error();
  // The identical second write is refused: the first used the grant up.
  EXPECT_EQ(keyloft::testing::call_plugin(files_, "write_file", write).error(), refused);
}

// A proposed path in a hidden folder is not where the dialog starts: one
// Return must not write a start-up entry of the desktop.
TEST_F(SaveDialogTest, AProposedHiddenFolderIsNotWhereTheDialogStarts) {
  // Music is created so the first fallback exists; the answer keeps only the proposal's file name,
  // joined to Music.
  fs::create_directories(home_.config() / "autostart");
  fs::create_directories(home_.home() / "Music");
  const auto chosen =
      accept_as_opened({{"defaultPath", (home_.config() / "autostart" / "keyloft-export.desktop").string()}});
  EXPECT_EQ(chosen, (home_.home() / "Music" / "keyloft-export.desktop").string());
}

// The write the dialog's answer allows belongs to the page that asked: after
// a reload (a new page) it is gone.
TEST_F(SaveDialogTest, TheChosenPathsGrantEndsWithThePage) {
  const json write = {{"path", (dir_ / "song.mid").string()}, {"contents", "TVRoZA=="}};
  // Granted to page 1; the write below comes as page 2, as after a reload.
  ASSERT_EQ(accept_as_opened({{"defaultPath", (dir_ / "song.mid").string()}}, 1), (dir_ / "song.mid").string());
  keyloft::testing::CallExtras reloaded;
  reloaded.page_id = 2;
  EXPECT_EQ(keyloft::testing::call_plugin(files_, "write_file", write, reloaded).error(),
            "forbidden path: " + (dir_ / "song.mid").string());
  // The refusal left nothing on disk.
  EXPECT_FALSE(fs::exists(dir_ / "song.mid"));
}

}  // namespace
