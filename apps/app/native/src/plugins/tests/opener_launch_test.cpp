// open_path hands the file to the desktop's default handler. The handler
// here is a fake one, registered for text files in a private XDG data and
// config folder, that writes the path it was given into a marker file. Its
// own process so GLib reads the private folders on first use.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "plugins/plugins.hpp"

namespace fs = std::filesystem;
using keyloft::shell::Answer;
using nlohmann::json;

namespace {

TEST(OpenerLaunch, OpensAFileInsideUpdatesWithTheDefaultHandler) {
  // Per process id and cleared first, so a marker left by an earlier run cannot pass the check.
  const fs::path root = fs::temp_directory_path() / ("kl-opener-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path home = root / "home", cache = root / "cache", data = root / "data", config = root / "config";
  // Under XDG_CACHE_HOME as set below, so this is the updates folder the opener's scope covers.
  const fs::path updates = cache / "com.keyloft.app" / "updates";
  const fs::path marker = root / "opened.txt";
  for (auto d : {home, updates, data / "applications", config}) fs::create_directories(d);

  // The fake handler: %f hands the file's path to sh as $1, which printf writes into the marker
  // without a newline, so the marker holds exactly the path.
  std::ofstream(data / "applications" / "kl-fake-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Fake opener\n"
      << "Exec=/bin/sh -c 'printf %s \"$1\" > " << marker.string() << "' sh %f\n"
      << "MimeType=text/plain;\nNoDisplay=true\n";
  // Makes the fake handler the default for text/plain in the private config, so notes.txt goes to
  // it.
  std::ofstream(config / "mimeapps.list") << "[Default Applications]\ntext/plain=kl-fake-opener.desktop\n";
  std::ofstream(updates / "notes.txt") << "plain text\n";

  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  ::setenv("XDG_DATA_DIRS", (data.string() + ":/usr/share").c_str(), 1);
  ::setenv("XDG_CURRENT_DESKTOP", "", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  auto opener = keyloft::plugins::make_opener_plugin();
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  keyloft::shell::Responder responder([promise](Answer a) { promise->set_value(std::move(a)); });
  keyloft::shell::Invocation inv;
  inv.window_label = "main";
  inv.plugin = "opener";
  inv.command = "open_path";
  inv.args = {{"path", (updates / "notes.txt").string()}};
  keyloft::shell::AppHandle app;
  ASSERT_TRUE(opener.router(inv, responder, app));
  // The answer comes once the launch call returns; the handler runs in its own process, so the
  // marker is waited for separately below.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  Answer answer = future.get();
  ASSERT_TRUE(answer.ok) << answer.error;

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  // Waits up to ten seconds for the marker to exist and hold something; on timeout the loop just
  // stops and the comparison below shows what is missing.
  while (fs::file_size(marker, ec) == 0 || ec) {
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream in(marker);
  std::string opened((std::istreambuf_iterator<char>(in)), {});
  // The handler received the resolved path of the file in updates.
  EXPECT_EQ(opened, (updates / "notes.txt").string());
  fs::remove_all(root);
}

}  // namespace
