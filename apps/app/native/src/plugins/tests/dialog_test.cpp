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

pid_t g_xvfb = 0;
bool g_gtk = false;

// Starts Xvfb on a free display it picks itself and points DISPLAY at it.
bool start_display() {
  int fds[2];
  if (::pipe(fds) != 0) return false;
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
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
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
  void SetUp() override { g_gtk = start_display() && gtk_init_check(nullptr, nullptr); }
  void TearDown() override {
    if (g_xvfb > 0) {
      ::kill(g_xvfb, SIGTERM);
      ::waitpid(g_xvfb, nullptr, 0);
    }
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

// Runs the main loop until `done` or the time limit.
template <class F>
bool pump_until(F done, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  pump_until([&] {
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
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
};

Pending start(const std::string& command, const json& args, std::uint64_t page_id = 0) {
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
  EXPECT_TRUE(plugin.router(inv, responder, app));
  EXPECT_TRUE(responder.answered()) << "the dialog must take the responder with it";
  return p;
}

TEST(SaveDialog, CancelAnswersNullAndAcceptAnswersThePath) {
  if (!g_gtk) GTEST_SKIP() << "no X server for GTK";
  // A private home: the folder below lies outside the write scope.
  keyloft::testing::TempHome home;
  const fs::path dir = fs::temp_directory_path() / ("kl-dialog-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto files = keyloft::plugins::make_fs_plugin();
  const json write = {{"path", (dir / "My Song.mid").string()}, {"contents", "TVRoZA=="}};
  const std::string refused = "forbidden path: " + (dir / "My Song.mid").string();

  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(main_window);

  const json args = {
      {"options",
       {{"defaultPath", (dir / "My Song.mid").string()}, {"filters", {{{"name", "MIDI"}, {"extensions", {"mid"}}}}}}}};

  auto cancelled = start("save", args);
  GtkFileChooserDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  EXPECT_FALSE(cancelled.answer->has_value()) << "the call stays open while the dialog shows";
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(main_window));
  gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
  EXPECT_STREQ(name, "My Song.mid");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return cancelled.answer->has_value(); }));
  EXPECT_TRUE((*cancelled.answer)->ok);
  EXPECT_TRUE((*cancelled.answer)->value.is_null());
  EXPECT_EQ(keyloft::testing::call_plugin(files, "write_file", write).error(), refused) << "a cancel grants nothing";

  auto accepted = start("save", args);
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  // The chooser loads the default folder before it can accept.
  ASSERT_TRUE(pump_until([&] {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    g_free(file);
    return file != nullptr;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(pump_until([&] { return accepted.answer->has_value(); }));
  ASSERT_TRUE((*accepted.answer)->ok);
  EXPECT_EQ((*accepted.answer)->value, (dir / "My Song.mid").string());
  // The file the user chose takes the one write that follows, and no other.
  auto first = keyloft::testing::call_plugin(files, "write_file", write);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(keyloft::testing::call_plugin(files, "write_file", write).error(), refused);

  gtk_widget_destroy(main_window);
  fs::remove_all(dir);
}

// Accepts the dialog as it opened (one Return) and answers the chosen path.
std::optional<std::string> accept_as_opened(const json& options, std::uint64_t page_id = 0) {
  auto pending = start("save", {{"options", options}}, page_id);
  GtkFileChooserDialog* chooser = open_chooser();
  if (!chooser) return std::nullopt;
  pump_until([&] {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    g_free(file);
    return file != nullptr;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  if (!pump_until([&] { return pending.answer->has_value(); }) || !(*pending.answer)->ok ||
      !(*pending.answer)->value.is_string())
    return std::nullopt;
  return (*pending.answer)->value.get<std::string>();
}

// A proposed path in a hidden folder is not where the dialog starts: one
// Return must not write a start-up entry of the desktop.
TEST(SaveDialog, AProposedHiddenFolderIsNotWhereTheDialogStarts) {
  if (!g_gtk) GTEST_SKIP() << "no X server for GTK";
  keyloft::testing::TempHome home;
  fs::create_directories(home.config() / "autostart");
  fs::create_directories(home.home() / "Music");
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(main_window);

  const auto chosen =
      accept_as_opened({{"defaultPath", (home.config() / "autostart" / "keyloft-export.desktop").string()}});
  EXPECT_EQ(chosen, (home.home() / "Music" / "keyloft-export.desktop").string());
  EXPECT_FALSE(fs::exists(home.config() / "autostart" / "keyloft-export.desktop"));

  gtk_widget_destroy(main_window);
}

// The write the dialog's answer allows belongs to the page that asked: after
// a reload (a new page) it is gone.
TEST(SaveDialog, TheChosenPathsGrantEndsWithThePage) {
  if (!g_gtk) GTEST_SKIP() << "no X server for GTK";
  keyloft::testing::TempHome home;
  const fs::path dir = fs::temp_directory_path() / ("kl-dialog-page-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto files = keyloft::plugins::make_fs_plugin();
  const json write = {{"path", (dir / "song.mid").string()}, {"contents", "TVRoZA=="}};
  GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(main_window);

  ASSERT_EQ(accept_as_opened({{"defaultPath", (dir / "song.mid").string()}}, 1), (dir / "song.mid").string());
  keyloft::testing::CallExtras reloaded;
  reloaded.page_id = 2;
  EXPECT_EQ(keyloft::testing::call_plugin(files, "write_file", write, reloaded).error(),
            "forbidden path: " + (dir / "song.mid").string());
  EXPECT_FALSE(fs::exists(dir / "song.mid"));

  gtk_widget_destroy(main_window);
  fs::remove_all(dir);
}

}  // namespace
