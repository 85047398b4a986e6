// Listing a library of 5,000 items (each with its sidecar), against a plain
// directory walk of the same folders as the baseline.

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "library_saved/library.hpp"

namespace {

namespace fs = std::filesystem;

// Built once per process on its first call. It creates a temp cache folder named by pid and points
// XDG_CACHE_HOME at it so that list_saved reads it. It then writes 5000 items, 1000 in each source
// folder, each a .mid holding "MThd" plus a .json sidecar. Items with i % 5 == 4 (all the youtube
// ones) get the "__basic-pitch-tfjs" suffix.
const fs::path& library_home() {
  static const fs::path home = [] {
    fs::path cache = fs::temp_directory_path() / ("keyloft-list-bench-" + std::to_string(::getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    const char* sources[] = {"bitmidi", "archive", "local", "recorded", "youtube"};
    for (int i = 0; i < 5000; ++i) {
      fs::path dir = cache / "com.keyloft.app" / "midi-saved" / sources[i % 5];
      fs::create_directories(dir);
      std::string stem = "item-" + std::to_string(i) + (i % 5 == 4 ? "__basic-pitch-tfjs" : "");
      std::ofstream(dir / (stem + ".mid")) << "MThd";
      std::ofstream(dir / (stem + ".json")) << R"({"id": "item )" << i << R"(", "title": "Item )" << i
                                            << R"(", "videoId": "v", "openedAt": )" << 1'700'000'000'000 + i << "}";
    }
    return cache;
  }();
  return home;
}

void ListSaved(benchmark::State& state) {
  // Called before the timing loop so the setup is not measured.
  library_home();
  for (auto _ : state) {
    auto items = keyloft::library::list_saved();
    // The listing must report exactly the 5000 items written.
    if (!items || items->size() != 5000) state.SkipWithError("wrong listing");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(ListSaved)->Unit(benchmark::kMillisecond);

void BaselineDirectoryWalk(benchmark::State& state) {
  const fs::path root = library_home() / "com.keyloft.app" / "midi-saved";
  for (auto _ : state) {
    std::size_t n = 0;
    // This counts entries not starting with '.', which skips "." and "..". Each folder holds 1000
    // .mid and 1000 .json files, so n ends at 10000.
    for (const char* s : {"bitmidi", "archive", "local", "recorded", "youtube"}) {
      DIR* d = ::opendir((root / s).c_str());
      while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
      ::closedir(d);
    }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BaselineDirectoryWalk)->Unit(benchmark::kMillisecond);

}  // namespace
