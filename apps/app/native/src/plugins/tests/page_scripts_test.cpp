// The dialog page script, run in Node against a small fake page.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/plugins.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The fake page: a bridge that records every call and answers as `reply`
// says, and built-in alert/confirm that record their use.
constexpr const char* kFakePage = R"JS(
const calls = [];
let reply = () => Promise.resolve(null);
globalThis.window = globalThis;
window.location = { href: 'keyloft://localhost/index.html' };
window.alert = (m) => calls.push(['builtin-alert', m]);
window.confirm = (m) => { calls.push(['builtin-confirm', m]); return true; };
window.__KEYLOFT_INTERNALS__ = { invoke: (cmd, args) => { calls.push([cmd, args]); return reply(cmd, args); } };
const settle = () => new Promise((r) => setTimeout(r, 0));
)JS";

// Runs the page script plus `scenario` in Node; answers the JSON it prints.
json run(const std::string& page_script, const std::string& scenario) {
  const fs::path file = fs::temp_directory_path() / ("kl-page-" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << kFakePage << page_script << "\n(async () => {\n" << scenario
                      << "\n})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); });\n";
  std::string out;
  if (FILE* p = ::popen(("timeout 20 node " + file.string() + " 2>&1").c_str(), "r")) {
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(file);
  auto parsed = json::parse(out, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << out;
  return parsed;
}

bool have_node() { return std::system("node --version >/dev/null 2>&1") == 0; }

TEST(DialogPageScript, AlertAndConfirmUseTheNativeBoxesAndFallBack) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const auto script = keyloft::plugins::make_dialog_plugin().page_script;
  auto result = run(script, R"JS(
    const out = {};
    reply = (cmd) => Promise.resolve(cmd === 'plugin:dialog|confirm' ? true : null);
    out.alertReturn = window.alert(42) === undefined;
    out.yes = await window.confirm('Delete?');
    reply = () => Promise.resolve(false);
    out.no = await window.confirm('Delete?');
    out.isPromise = window.confirm('x') instanceof Promise;
    await settle();
    // Refused by the bridge: the web view's own dialogs are used.
    reply = () => Promise.reject('Command plugin:dialog|message not allowed by ACL');
    window.alert();
    out.fallbackConfirm = await window.confirm('Sure?');
    await settle();
    out.calls = calls;
    console.log(JSON.stringify(out));
  )JS");
  EXPECT_EQ(result["alertReturn"], true);
  EXPECT_EQ(result["yes"], true);
  EXPECT_EQ(result["no"], false);
  EXPECT_EQ(result["isPromise"], true);
  EXPECT_EQ(result["fallbackConfirm"], true);
  const json calls = result["calls"];
  ASSERT_EQ(calls.size(), 8u) << calls.dump();
  EXPECT_EQ(calls[0], json::array({"plugin:dialog|message", {{"message", "42"}}}));
  EXPECT_EQ(calls[1], json::array({"plugin:dialog|confirm", {{"message", "Delete?"}}}));
  EXPECT_EQ(calls[4], json::array({"plugin:dialog|message", {{"message", ""}}}));
  EXPECT_EQ(calls[5], json::array({"plugin:dialog|confirm", {{"message", "Sure?"}}}));
  EXPECT_EQ(calls[6], json::array({"builtin-alert", ""}));
  EXPECT_EQ(calls[7], json::array({"builtin-confirm", "Sure?"}));
}

}  // namespace
