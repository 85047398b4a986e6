// Hand-made library folders: links in and out, a FIFO, a device file, huge
// sidecars, a legacy folder that is a link, stale temporary files that are
// links. Each case is answered in bounded time with a clear result, touches
// nothing outside the application's cache, and every answered save opens
// back with its own bytes.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/text.hpp"
#include "library_saved/library.hpp"
#include "library_store/saved_items.hpp"
#include "library_store/store.hpp"
#include "library_store/tests/store_fixture.hpp"

namespace keyloft::library {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Encodes the string's raw bytes as base64, the form import_midi_bytes takes for a song.
std::string b64(const std::string& s) {
  return encode_base64({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}
std::string text(const std::vector<std::uint8_t>& v) { return {v.begin(), v.end()}; }

class HostileLibrary;

// One parameter of the suite. plant runs before home is snapshotted; check runs on a worker thread
// that the test waits on for at most 20 seconds.
struct HostileCase {
  const char* name;
  std::function<void(HostileLibrary&)> plant;  // builds the folders
  std::function<void(HostileLibrary&)> check;  // acts and checks; must end in bounded time
};

// Lets gtest print a failing parameter by its name instead of dumping its function objects.
void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

// The plant and saved helpers are made public because the case lambdas call them from outside the
// class.
class HostileLibrary : public testing::PrivateCache, public ::testing::WithParamInterface<HostileCase> {
 public:
  using PrivateCache::plant;
  using PrivateCache::saved;
  // legacy() is the older library folder inside the application folder. The Legacy cases fill it
  // to see what happens to it when the library is first used.
  fs::path app() const { return cache_ / "com.keyloft.app"; }
  fs::path legacy() const { return app() / "midi-library"; }
  // The user's own folders, beside the application's cache.
  fs::path home() const { return cache_ / "home"; }

  // Creates missing parent folders, then writes the bytes. The ofstream temporary closes at the
  // end of the statement, so the file is complete before the next step.
  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // The target is stored as given, so a relative target such as "real.mid" resolves from the
  // link's own folder.
  void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }

  // Every path under home() with its kind and, for files, its bytes.
  std::map<std::string, std::string> snapshot_home() const {
    // Any write, new entry, removal or retargeted link under home() changes this map, which is how
    // the test detects a touch outside the cache.
    std::map<std::string, std::string> out;
    std::error_code ec;
    // The error_code overloads end the walk quietly instead of throwing. The iterator does not
    // follow directory links by default, so a linked folder is recorded as a link and not walked.
    for (fs::recursive_directory_iterator it(home(), ec), end; !ec && it != end; it.increment(ec)) {
      const auto status = it->symlink_status();
      // symlink_status classifies the entry itself. A link records its target text, a file its
      // whole content, and a FIFO or device is just "other", which is never opened.
      std::string what = fs::is_symlink(status)        ? "link " + fs::read_symlink(it->path()).string()
                         : fs::is_regular_file(status) ? "file " + read(it->path())
                         : fs::is_directory(status)    ? "dir"
                                                       : "other";
      // Keys are relative to home(), so the snapshots before and after compare equal only if every
      // path and value matches.
      out[fs::relative(it->path(), home()).string()] = what;
    }
    return out;
  }

  // An import that is answered must open back with its bytes.
  void import_and_reopen(const std::string& source, const std::string& id, const std::string& song) {
    // The song must come back byte for byte, and the stored file must be a real regular file.
    // symlink_status fails the check even for a link pointing at a regular file.
    auto imported = import_midi_bytes(source, id, std::nullopt, b64(song), std::nullopt);
    ASSERT_TRUE(imported) << imported.error();
    auto opened = open_saved(source, id, std::nullopt);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(text(opened->bytes), song);
    const fs::path file = saved() / source / imported->file_name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << file;
  }
  // Each item becomes source/id=title with the title cut to 40 characters to keep failure output
  // short. Sorting makes the comparison independent of listing order.
  std::vector<std::string> listed_ids() {
    auto list = list_saved();
    EXPECT_TRUE(list) << list.error();
    std::vector<std::string> ids;
    if (list)
      for (const auto& item : *list) ids.push_back(item.source + "/" + item.id + "=" + item.title.substr(0, 40));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Both open and export must refuse with the exact not-found message, so neither follows the
  // planted entry.
  void expect_not_found(const std::string& source, const std::string& id) {
    auto opened = open_saved(source, id, std::nullopt);
    ASSERT_FALSE(opened) << source << "/" << id << " was opened";
    EXPECT_EQ(opened.error(), "Saved MIDI not found");
    auto exported = export_saved(source, id, std::nullopt, std::nullopt);
    ASSERT_FALSE(exported) << source << "/" << id << " was exported";
    EXPECT_EQ(exported.error(), "Saved MIDI not found");
  }
  // A FIFO opened for reading blocks until a writer appears, which is one reason the checks run
  // under a time limit. A failed ASSERT here returns only from this helper.
  void make_fifo(const fs::path& p) {
    fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
  }
};

using V = std::vector<std::string>;

const std::vector<HostileCase> kCases = {
    {"ItemLinkedToAFileOutside",
     [](HostileLibrary& t) {
       t.put(t.home() / "victim.mid", "MThd private");
       t.plant("local", "real.mid", "MThd real");
       t.link(t.home() / "victim.mid", t.saved() / "local" / "out.mid");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{"local/real=real"});
       t.expect_not_found("local", "out");
     }},
    {"ItemLinkedToAnotherItem",
     [](HostileLibrary& t) {
       t.plant("local", "real.mid", "MThd real");
       // A relative link to a sibling item is also refused, even though its target lies inside the
       // library.
       t.link("real.mid", t.saved() / "local" / "alias.mid");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{"local/real=real"});
       t.expect_not_found("local", "alias");
     }},
    {"ItemThatIsAFifo", [](HostileLibrary& t) { t.make_fifo(t.saved() / "recorded" / "pipe.mid"); },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{});
       t.expect_not_found("recorded", "pipe");
     }},
    {"ItemLinkedToADevice", [](HostileLibrary& t) { t.link("/dev/zero", t.saved() / "bitmidi" / "zero.mid"); },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{});
       t.expect_not_found("bitmidi", "zero");
     }},
    {"SidecarThatIsAFifo",
     [](HostileLibrary& t) {
       // The FIFO sidecars must not stop the items. Each is listed with its title from the file
       // stem, and the youtube v__e stem lists as id v.
       t.plant("local", "a.mid", "MThd a");
       t.make_fifo(t.saved() / "local" / "a.json");
       t.plant("youtube", "v__e.mid", "MThd v");
       t.make_fifo(t.saved() / "youtube" / "v__e.json");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), (V{"local/a=a", "youtube/v=v"}));
       EXPECT_EQ(text(open_saved("local", "a", std::nullopt)->bytes), "MThd a");
       EXPECT_EQ(text(open_saved("youtube", "v", "e")->bytes), "MThd v");
     }},
    {"SidecarLinkedToADevice",
     [](HostileLibrary& t) {
       // Device-linked sidecars are ignored the same way, and the item still exports and opens.
       t.plant("local", "b.mid", "MThd b");
       t.link("/dev/zero", t.saved() / "local" / "b.json");
       t.plant("youtube", "w__e.mid", "MThd w");
       t.link("/dev/zero", t.saved() / "youtube" / "w__e.json");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), (V{"local/b=b", "youtube/w=w"}));
       EXPECT_TRUE(export_saved("local", "b", std::nullopt, std::nullopt));
       EXPECT_TRUE(open_saved("local", "b", std::nullopt));
     }},
    {"SidecarLinkedToAFileOutside",
     [](HostileLibrary& t) {
       // The outside sidecar's "Private title" must not show in the listing. Since home must stay
       // unchanged, opening replaces the link rather than writing through it.
       t.put(t.home() / "c.json", R"({"id": "c", "title": "Private title"})");
       t.plant("local", "c.mid", "MThd c");
       t.link(t.home() / "c.json", t.saved() / "local" / "c.json");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{"local/c=c"});
       EXPECT_TRUE(open_saved("local", "c", std::nullopt));  // rewrites the sidecar beside the item
     }},
    {"HugeSidecar",
     [](HostileLibrary& t) {
       t.plant("local", "d.mid", "MThd d");
       // A sidecar with a one-megabyte title makes the listing fall back to the stem d, while the
       // small sidecar beside it keeps its title "Small".
       t.plant("local", "d.json", R"({"id": "d", "title": ")" + std::string(1 << 20, 'x') + "\"}");
       t.plant("local", "e.mid", "MThd e");
       t.plant("local", "e.json", R"({"id": "e", "title": "Small"})");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), (V{"local/d=d", "local/e=Small"}));
     }},
    {"LegacySourceFolderLinkedOutsideBesideASavedRoot",
     [](HostileLibrary& t) {
       // legacy/archive links into Documents while legacy/bitmidi is real. Only old.mid may come
       // across, the Documents files stay untouched, and the legacy folder must be gone, even as a
       // link.
       t.put(t.home() / "Documents" / "thesis.odt", "thesis");
       t.put(t.home() / "Documents" / "taxes.pdf", "taxes");
       t.put(t.home() / "Documents" / "song.mid", "MThd mine");
       t.link(t.home() / "Documents", t.legacy() / "archive");
       t.put(t.legacy() / "bitmidi" / "old.mid", "MThd old");
       fs::create_directories(t.saved());
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{"bitmidi/old=old"});
       t.expect_not_found("archive", "song");
       // symlink_status also catches a dangling link at the legacy path.
       EXPECT_FALSE(fs::exists(fs::symlink_status(t.legacy())));
     }},
    {"LegacySourceFolderLinkedOutsideWithoutASavedRoot",
     [](HostileLibrary& t) {
       // With no saved root yet, a file link inside legacy/bitmidi is added too. Neither linked
       // entry may be brought in, saved/archive must not become a link, and a fresh import must
       // still work.
       t.put(t.home() / "Documents" / "thesis.odt", "thesis");
       t.put(t.home() / "Documents" / "song.mid", "MThd mine");
       t.link(t.home() / "Documents", t.legacy() / "archive");
       t.put(t.legacy() / "bitmidi" / "old.mid", "MThd old");
       t.link(t.home() / "Documents" / "song.mid", t.legacy() / "bitmidi" / "linked.mid");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{"bitmidi/old=old"});
       t.expect_not_found("archive", "song");
       t.expect_not_found("bitmidi", "linked");
       EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.saved() / "archive")));
       t.import_and_reopen("local", "n", "MThd new");
     }},
    {"LegacyFolderLinkedOutside",
     [](HostileLibrary& t) {
       // When the whole legacy folder is a link into home, nothing is listed, and the saved root
       // is a real folder rather than a link to Music.
       t.put(t.home() / "Music" / "bitmidi" / "tune.mid", "MThd tune");
       t.link(t.home() / "Music", t.legacy());
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{});
       t.import_and_reopen("local", "n", "MThd new");
       EXPECT_FALSE(fs::is_symlink(fs::symlink_status(t.saved())));
     }},
    {"SavedSourceFolderLinkedOutsideDuringTheLegacyMove",
     [](HostileLibrary& t) {
       // saved/archive is already a link into home while legacy/archive holds a file. Resolving
       // the root fails with the dir error, and the legacy file stays where it was.
       t.put(t.legacy() / "archive" / "a.mid", "MThd a");
       fs::create_directories(t.home() / "Music");
       t.link(t.home() / "Music", t.saved() / "archive");
     },
     [](HostileLibrary& t) {
       auto root = saved_midi_root();
       ASSERT_FALSE(root);
       EXPECT_EQ(root.error().rfind("Cannot create saved dir: ", 0), 0u) << root.error();
       EXPECT_EQ(t.read(t.legacy() / "archive" / "a.mid"), "MThd a");
     }},
    {"SourceFolderLinkedOutside",
     [](HostileLibrary& t) {
       // A source folder that links into home is refused outright. Listing shows nothing, and open
       // and import both fail with the dir error rather than reading or writing through the link.
       t.put(t.home() / "Music" / "tune.mid", "MThd tune");
       t.link(t.home() / "Music", t.saved() / "recorded");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{});
       auto opened = open_saved("recorded", "tune", std::nullopt);
       ASSERT_FALSE(opened);
       EXPECT_EQ(opened.error().rfind("Cannot create saved dir: ", 0), 0u) << opened.error();
       auto imported = import_midi_bytes("recorded", "r", std::nullopt, b64("MThd r"), std::nullopt);
       ASSERT_FALSE(imported);
       EXPECT_EQ(imported.error().rfind("Cannot create saved dir: ", 0), 0u) << imported.error();
     }},
    {"StaleTemporaryFileLinkedOutside",
     [](HostileLibrary& t) {
       // The stale x.partial symlink points at a file in home. The import must still succeed, and
       // the unchanged home snapshot shows nothing was written through the link.
       t.put(t.home() / "victim.mid", "MThd private");
       t.link(t.home() / "victim.mid", t.saved() / "local" / "x.partial");
     },
     [](HostileLibrary& t) { t.import_and_reopen("local", "x", "MThd imported"); }},
    {"StaleTemporaryFileHardLinkedOutside",
     [](HostileLibrary& t) {
       // A hard link shares the victim's inode and cannot be told apart by link status. Only the
       // home snapshot shows whether the import wrote into it in place.
       t.put(t.home() / "victim.mid", "MThd private");
       fs::create_directories(t.saved() / "local");
       fs::create_hard_link(t.home() / "victim.mid", t.saved() / "local" / "y.partial");
     },
     [](HostileLibrary& t) { t.import_and_reopen("local", "y", "MThd imported"); }},
    {"StaleTemporaryFilesClearedAtStartNeverThroughALink",
     [](HostileLibrary& t) {
       // The first listing clears stale .partial files directly in a source folder. The b.partial
       // link is removed without touching its target, and files in subfolders and a folder named
       // e.partial stay. The recorded link into Music is not entered.
       t.plant("local", "a.partial", "MThd half");
       t.put(t.home() / "victim.partial", "private");
       t.link(t.home() / "victim.partial", t.saved() / "local" / "b.partial");
       t.put(t.home() / "Music" / "c.partial", "private");
       t.link(t.home() / "Music", t.saved() / "recorded");
       t.put(t.saved() / "local" / "sub" / "d.partial", "deeper");
       fs::create_directories(t.saved() / "local" / "e.partial");
     },
     [](HostileLibrary& t) {
       EXPECT_EQ(t.listed_ids(), V{});  // the first use of the library in this run
       const fs::path local = t.saved() / "local";
       EXPECT_FALSE(fs::exists(fs::symlink_status(local / "a.partial")));
       EXPECT_FALSE(fs::exists(fs::symlink_status(local / "b.partial")));
       EXPECT_TRUE(fs::exists(local / "sub" / "d.partial")) << "only the folder's own entries";
       EXPECT_TRUE(fs::is_directory(local / "e.partial"));
     }},
};

TEST_P(HostileLibrary, AnsweredInBoundedTimeTouchingNothingOutside) {
  // Order matters here: plant, then snapshot, then check, so only changes made by the library code
  // can alter home.
  fs::create_directories(home());
  GetParam().plant(*this);
  const auto before = snapshot_home();

  // The promise lives in a shared_ptr copied into the thread, so it stays valid even though the
  // thread is detached and may outlive this scope.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Detaching means a call stuck on a FIFO or device cannot block the wait. wait_for then enforces
  // the 20-second bound.
  std::thread([this, done] {
    GetParam().check(*this);
    done->set_value();
  }).detach();
  if (finished.wait_for(20s) != std::future_status::ready) {
    // The stuck call still uses this fixture: end the whole binary.
    std::fprintf(stderr, "%s: not answered in time\n", GetParam().name);
    // std::_Exit skips destructors and atexit handlers. The nonzero status marks the whole run
    // failed.
    std::_Exit(1);
  }

  // Runs only after check finished in time, so the comparison covers everything the library did.
  EXPECT_EQ(snapshot_home(), before) << "something outside the cache changed";
}

// Each test is named after its case, so every case name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, HostileLibrary, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

}  // namespace
}  // namespace keyloft::library
