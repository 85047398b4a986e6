// Where the save dialog opens for a page's proposed path.

#include "plugins/save_dialog_start.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "test-support/temp_home.hpp"

namespace fs = std::filesystem;
using keyloft::plugins::save_dialog_start;

TEST(SaveDialogStart, OpensOnlyInAVisibleFolderElseInMusicOrHome) {
  keyloft::testing::TempHome temp;
  const fs::path home = temp.home();
  for (const auto& d : {home / "Documents", home / "Music" / ".secret", temp.config() / "autostart"})
    fs::create_directories(d);
  fs::create_directory_symlink(temp.config(), home / "settings");
  fs::create_directory_symlink(home / "Documents", home / ".docs");

  struct Case {
    std::optional<std::string> proposed;
    fs::path folder;
    std::string name;
  };
  const fs::path music = home / "Music";
  const Case cases[] = {
      // The page proposes a hidden folder: one Return must not land there.
      {(temp.config() / "autostart" / "keyloft-export.desktop").string(), music, "keyloft-export.desktop"},
      {(home / "Music" / ".secret" / "a.mid").string(), music, "a.mid"},
      {(home / "settings" / "autostart" / "a.desktop").string(), music, "a.desktop"},
      {(home / "Documents" / ".." / ".config" / "a.mid").string(), music, "a.mid"},
      {(home / "Documents" / "missing" / "a.mid").string(), music, "a.mid"},
      {"My Song.mid", music, "My Song.mid"},
      {std::nullopt, music, ""},
      {(temp.config() / "autostart").string(), music, "autostart"},
      // A visible folder is kept, reached by its real name.
      {(home / "Documents" / "a.mid").string(), home / "Documents", "a.mid"},
      {(home / "Documents").string(), home / "Documents", ""},
      {(home / ".docs" / "a.mid").string(), home / "Documents", "a.mid"},
      // A hidden file name is never proposed.
      {(home / ".profile").string(), home, "profile"},
      {(home / "Documents" / "...").string(), home / "Documents", ""},
  };
  for (const auto& c : cases) {
    const auto start = save_dialog_start(c.proposed);
    EXPECT_EQ(start.folder, c.folder) << c.proposed.value_or("(none)");
    EXPECT_EQ(start.name, c.name) << c.proposed.value_or("(none)");
  }

  // Music as the user named it; without one, the home folder.
  fs::create_directories(home / "Songs");
  std::ofstream(temp.config() / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Songs\"\n";
  EXPECT_EQ(save_dialog_start("a.mid").folder, home / "Songs");
  fs::remove(temp.config() / "user-dirs.dirs");
  fs::remove_all(music);
  EXPECT_EQ(save_dialog_start((temp.config() / "autostart" / "k.desktop").string()).folder, home);
}
