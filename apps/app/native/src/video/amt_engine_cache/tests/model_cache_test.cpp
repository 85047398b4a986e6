// The Transkun model cache against loopback servers (the HTTP layer's
// fake_server.py) in a private XDG_CACHE_HOME.
#include <fstream>

#include <gtest/gtest.h>

#include "video/amt_engine_cache/download.hpp"
#include "video/amt_engine_cache/model_files.hpp"
#include "http/tests/loopback_server.hpp"
#include "test-support/await_sync.hpp"
#include "test-support/scoped_env.hpp"

namespace fs = std::filesystem;
using namespace keyloft::amt_engine_cache;
using keyloft::http::testing::LoopbackServer;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

// The repository path that every good route sits under; the first test shows each request going to
// this base plus "/" plus the table name.
constexpr const char* kRepo = "/transkun-onnx/resolve/main";
// The text padded with blanks to n bytes.
std::string pad(std::string text, std::size_t n) {
  // resize pads with blanks when the text is shorter and cuts it when longer, so the text must fit
  // in n for all of it to be kept.
  text.resize(n, ' ');
  return text;
}
// The body is exactly 237 bytes, the table size of params.json, so it passes the size check; it
// starts with "{", so it is neither a page nor a pointer.
const std::string kParams = pad(R"({"segmentHopSize":0.1,"note":"model parameters"})", 237);
// The pointer text is far shorter than 237 or 360 bytes; the tests pad it to the table size so
// that only the content check can reject it.
const std::string kLfs = "version https://git-lfs.github.com/spec/v1\noid sha256:abc\nsize 237\n";

class ModelCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place and needs a writable array, hence the char array and not a
    // string literal.
    char pattern[] = "/tmp/kl-amt-XXXXXX";
    root = ::mkdtemp(pattern);
    // Pointing XDG_CACHE_HOME at the temporary root places the application cache at
    // root/com.keyloft.app, so dir is where the code under test keeps the model files.
    env.set("XDG_CACHE_HOME", root.string());
    dir = root / "com.keyloft.app" / "amt-engines" / "transkun";
  }
  // Removing root clears the planted and the downloaded files together.
  void TearDown() override { fs::remove_all(root); }

  // Every table file valid on disk (the large ones sparse: only their size is checked).
  void plant_all_but(std::string_view missing) {
    fs::create_directories(dir);
    for (const auto& file : kTranskunModelFiles) {
      // An empty `missing` matches no table name, so plant_all_but("") plants all six files.
      if (file.name == missing) continue;
      // Files above 4096 bytes are made sparse: an empty file resized to the table size uses no
      // disk and passes, because only its size is checked. Small files get real bytes: the padded
      // JSON for params.json and filler for the others.
      if (file.size > kContentCheckedUpTo) {
        std::ofstream(dir / file.name);
        fs::resize_file(dir / file.name, file.size);
      } else {
        write(dir / file.name, file.name == "params.json" ? kParams : std::string(file.size, 'x'));
      }
    }
  }
  // Binary mode keeps the bytes unchanged; the temporary stream flushes and closes at the end of
  // the statement.
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

  // Routes serving every file under the repository path.
  static json good_routes() {
    json routes;
    for (const auto& file : kTranskunModelFiles) {
      std::string path = std::string(kRepo) + "/" + std::string(file.name);
      // params.json is served with its real body; every other file is served by length alone
      // (body_size).
      routes[path] = file.name == "params.json" ? json{{"body", kParams}} : json{{"body_size", file.size}};
    }
    return routes;
  }

  // Waits for ensure_transkun's result and records each progress event in `progress`. The 600 s
  // default leaves room for slow chunked bodies, and tests pass a short timeout for peers that
  // never answer.
  keyloft::Result<json> ensure(const std::string& base, std::chrono::milliseconds timeout = 600s) {
    EnsureOptions options;
    options.base_url = base;
    options.request_timeout = timeout;
    return keyloft::testing::await_sync([&] {
      return ensure_transkun(
          keyloft::http::default_client(), [this](const json& p) { progress.push_back(p); }, options);
    });
  }
  // The "progress" field of each event, in order of arrival.
  std::vector<double> fractions() const {
    std::vector<double> out;
    for (const auto& p : progress) out.push_back(p["progress"].get<double>());
    return out;
  }
  // The names of the *.partial files in dir; with no dir there are none.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    if (fs::exists(dir))
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".partial") out.push_back(e.path().filename());
    return out;
  }

  fs::path root, dir;
  keyloft::testing::ScopedEnv env;
  std::vector<json> progress;
};

}  // namespace

// With an empty cache, each file is fetched once in table order, with the query download=true and
// a fixed user agent. The progress runs from 0 to 1 without ever falling.
TEST_F(ModelCache, DownloadsEveryFileInTableOrder) {
  LoopbackServer server(json{{"routes", good_routes()}}.dump());
  auto answer = ensure(server.url(kRepo));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(
      answer->dump(),
      json({{"dir", dir.string()},
            {"alreadyCached", json::array()},
            {"downloaded",
             {"transkun.onnx", "transkun-heads.onnx", "freq2mels.f32", "windows.f32", "symbols.i32", "params.json"}}})
          .dump());
  for (const auto& file : kTranskunModelFiles) EXPECT_EQ(fs::file_size(dir / file.name), file.size) << file.name;
  EXPECT_TRUE(leftovers().empty());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(requests[i].path, std::string(kRepo) + "/" + std::string(kTranskunModelFiles[i].name));
    EXPECT_EQ(requests[i].query, "download=true");
    EXPECT_EQ(requests[i].headers["user-agent"], "keyloft/0.1 (AMT Transkun cache)");
  }
  auto f = fractions();
  ASSERT_GE(f.size(), 8u);
  EXPECT_EQ(f.front(), 0.0);
  EXPECT_EQ(f.back(), 1.0);
  for (std::size_t i = 1; i < f.size(); ++i) EXPECT_GE(f[i], f[i - 1]);
  for (double v : f) EXPECT_LE(v, 1.0);
}

TEST_F(ModelCache, ValidFilesAreKeptAndInvalidOnesFetchedAgain) {
  // All six files are valid from the start, so no request is made and both progress events are
  // 1.0.
  plant_all_but("");
  {
    LoopbackServer server(json{{"routes", good_routes()}}.dump());
    auto answer = ensure(server.url(kRepo));
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["alreadyCached"].size(), 6u);
    EXPECT_EQ((*answer)["downloaded"], json::array());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fractions(), (std::vector<double>{1.0, 1.0}));
  }
  // A page of the right size, a pointer file, a size one byte off with its
  // partial, garbage of the right size in a large file (not read).
  write(dir / "params.json", pad("<!DOCTYPE HTML>", 237));
  // symbols.i32 is small (360 ≤ 4096), so its content is read and the pointer is rejected;
  // params.json above is rejected as a page.
  write(dir / "symbols.i32", pad(kLfs, 360));
  // One byte short fails the size check; the stale windows.partial beside it must be gone after
  // the fetch.
  fs::resize_file(dir / "windows.f32", 98303);
  write(dir / "windows.partial", "old");
  // This is garbage of the right size, but at 53391226 bytes its content is not read, so the file
  // still counts as cached.
  write(dir / "transkun.onnx", "");
  fs::resize_file(dir / "transkun.onnx", 53391226);
  LoopbackServer server(json{{"routes", good_routes()}}.dump());
  progress.clear();
  auto answer = ensure(server.url(kRepo));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["alreadyCached"], json({"transkun.onnx", "transkun-heads.onnx", "freq2mels.f32"}));
  EXPECT_EQ((*answer)["downloaded"], json({"windows.f32", "symbols.i32", "params.json"}));
  EXPECT_EQ(fs::file_size(dir / "windows.f32"), 98304u);
  EXPECT_TRUE(leftovers().empty());
  // The first progress event is the bytes already valid over the total: (53391226 + 3422740 +
  // 1876884) / 58789751 = 58690850 / 58789751 ≈ 0.998318.
  EXPECT_NEAR(fractions().front(), (53391226.0 + 3422740 + 1876884) / kTranskunTotalBytes, 1e-12);
}

// Every bad answer for params.json must fail with youtube:amt_engine, leave no params.json behind
// and keep the five planted files.
TEST_F(ModelCache, BadAnswersFailWithoutLeavingFiles) {
  struct Case {
    const char* name;
    json route;
    const char* code;
  };
  const std::string html = pad("<!doctype html><html><body>Not here</body></html>", 237);
  const Case cases[] = {
      {"404", {{"status", 404}, {"body", "missing"}}, "youtube:amt_engine"},
      {"500 with the right body", {{"status", 500}, {"body", kParams}}, "youtube:amt_engine"},
      {"HTML with 200", {{"body", html}}, "youtube:amt_engine"},
      {"HTML one byte a chunk", {{"body", html}, {"chunk", 1}, {"delay_ms", 2}}, "youtube:amt_engine"},
      {"page after blanks", {{"body", pad("  \n <html><head>", 237)}}, "youtube:amt_engine"},
      {"Git LFS pointer", {{"body", pad(kLfs, 237)}}, "youtube:amt_engine"},
      {"one byte short", {{"body", kParams.substr(1)}}, "youtube:amt_engine"},
      {"one byte long", {{"body", kParams + " "}}, "youtube:amt_engine"},
      {"connection cut", {{"body", kParams}, {"cut_after", 100}}, "youtube:amt_engine"},
  };
  // One server; each case under a base of its own.
  json routes;
  // Each case gets its own /caseN prefix, so one server serves all nine cases, and each run
  // requests only params.json because the other files are planted.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    routes["/case" + std::to_string(i) + kRepo + "/params.json"] = cases[i].route;
  LoopbackServer server(json{{"routes", routes}}.dump());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Clearing dir before each case keeps one case's files from affecting the next.
    fs::remove_all(dir);
    plant_all_but("params.json");
    auto answer = ensure(server.url("/case" + std::to_string(i) + kRepo));
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), c.code);
    EXPECT_FALSE(fs::exists(dir / "params.json"));
    // The test makes no claim about .partial files after a cut connection.
    if (std::string(c.name) != "connection cut") {
      EXPECT_TRUE(leftovers().empty());
    }
    EXPECT_TRUE(fs::exists(dir / "symbols.i32"));  // files of the table kept
  }
}

TEST_F(ModelCache, SlowBodiesRedirectsAndDeadPeers) {
  plant_all_but("params.json");
  json routes = good_routes();
  // Serving one byte per chunk with a 2 ms delay gives 237 chunks, enough to see progress reported
  // chunk by chunk.
  routes[std::string(kRepo) + "/params.json"] = {{"body", kParams}, {"chunk", 1}, {"delay_ms", 2}};
  // /rN/... answers 302 to /r(N-1)/...; /r0/... is the file.
  for (int n = 1; n <= 11; ++n)
    routes["/r" + std::to_string(n) + kRepo + "/params.json"] = {
        {"status", 302}, {"headers", {{"Location", "/r" + std::to_string(n - 1) + kRepo + "/params.json"}}}};
  // This is the end of the chain: /r10 reaches it after ten redirects and succeeds, while /r11
  // needs eleven and must fail.
  routes["/r0" + std::string(kRepo) + "/params.json"] = {{"body", kParams}};
  LoopbackServer server(json{{"routes", routes}}.dump());

  ASSERT_TRUE(ensure(server.url(kRepo)).ok());  // one byte a chunk
  std::vector<double> f = fractions();
  EXPECT_GT(f.size(), 50u);  // an event a chunk (the network may join a few)

  fs::remove(dir / "params.json");
  ASSERT_TRUE(ensure(server.url("/r10" + std::string(kRepo))).ok());
  fs::remove(dir / "params.json");
  EXPECT_EQ(ensure(server.url("/r11" + std::string(kRepo))).error(), "youtube:amt_engine");

  // A peer that never answers must fail through the 500 ms request timeout, well within 10 s; a
  // closed port must fail with the same code.
  keyloft::http::testing::SilentPort silent;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ensure("http://127.0.0.1:" + std::to_string(silent.port()) + kRepo, 500ms).error(), "youtube:amt_engine");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(ensure("http://127.0.0.1:" + std::to_string(keyloft::http::testing::closed_port()) + kRepo).error(),
            "youtube:amt_engine");
  // None of these failures may leave a .partial file behind.
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ModelCache, ReadStatusAndDelete) {
  // Before the folder exists, status and delete both answer not present with zero bytes.
  EXPECT_EQ(transkun_status()->dump(), R"({"present":false,"bytes":0})");
  EXPECT_EQ(delete_transkun()->dump(), R"({"present":false,"bytes":0})");
  // Only exact table names pass: a path part, a change of case, a blank or an empty name each fail
  // in both the read and the path lookup.
  for (const char* name : {"../params.json", "Params.json", " params.json", "params.json ", "", "x/params.json"}) {
    EXPECT_EQ(read_transkun_file(name).error(), "youtube:amt_engine") << name;
    EXPECT_EQ(transkun_file_path(name).error(), "youtube:amt_engine") << name;
  }
  EXPECT_EQ(read_transkun_file("params.json").error(), "youtube:amt_engine");  // missing
  EXPECT_EQ(transkun_file_path("params.json").error(), "youtube:amt_engine");
  // A failed read still leaves the folder created.
  EXPECT_TRUE(fs::is_directory(dir));  // reading creates the folder

  // Status sums the folder without checking its files, so a stray 5-byte partial already makes the
  // cache present with 5 bytes.
  write(dir / "transkun.partial", "12345");
  EXPECT_EQ(transkun_status()->dump(), R"({"present":true,"bytes":5})");
  plant_all_but("");
  auto content = read_transkun_file("params.json");
  ASSERT_TRUE(content.ok());
  EXPECT_EQ((*content)["byteLength"], 237);
  // 237 bytes encode to ceil(237 / 3) × 4 = 79 × 4 = 316 base64 characters.
  EXPECT_EQ((*content)["base64"].get<std::string>().size(), 316u);
  EXPECT_EQ((*content)["base64"].get<std::string>().substr(0, 8), "eyJzZWdt");  // {"segm
  EXPECT_EQ(transkun_file_path("params.json").value(), dir / "params.json");
  // A pointer of the right size at params.json is rejected by both the read and the path lookup.
  write(dir / "params.json", pad(kLfs, 237));
  EXPECT_EQ(read_transkun_file("params.json").error(), "youtube:amt_engine");
  EXPECT_EQ(transkun_file_path("params.json").error(), "youtube:amt_engine");
  write(dir / "windows.f32", std::string(98303, 'w'));  // one byte short
  EXPECT_EQ(transkun_file_path("windows.f32").error(), "youtube:amt_engine");

  EXPECT_EQ(delete_transkun()->dump(), R"({"present":false,"bytes":0})");
  EXPECT_FALSE(fs::exists(dir));
  env.unset("XDG_CACHE_HOME");
  env.unset("HOME");
}

// Only the first 64 bytes count, and case is ignored. "<!doctype" counts anywhere in them, even
// after other bytes, but "<html" counts only at the start or after white space.
TEST(LooksLikeHtml, FirstSixtyFourBytes) {
  EXPECT_TRUE(looks_like_html("<!DOCTYPE html>"));
  EXPECT_TRUE(looks_like_html("\xEF\xBB\xBF junk <!doctype"));
  EXPECT_TRUE(looks_like_html(" \n\t<HTML>"));
  EXPECT_TRUE(looks_like_html("<html"));
  EXPECT_FALSE(looks_like_html("<htm"));
  EXPECT_FALSE(looks_like_html("x<html>"));
  // 60 blanks plus 9 characters end at byte 69, so "<!doctype" does not fit in the first 64 bytes
  // and is not seen.
  EXPECT_FALSE(looks_like_html(std::string(60, ' ') + "<!doctype"));  // past byte 64
  EXPECT_FALSE(looks_like_html("{\"a\":1}"));
}
