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

// The fake page: a bridge that records every call, and built-in alert/confirm
// that record their use (confirm answers `confirmAnswer`).
constexpr const char* kFakePage = R"JS(
const calls = [];
let confirmAnswer = true;
globalThis.window = globalThis;
window.location = { href: 'keyloft://localhost/index.html' };
window.alert = (m) => calls.push(['builtin-alert', m]);
window.confirm = (m) => { calls.push(['builtin-confirm', m]); return confirmAnswer; };
window.__KEYLOFT_INTERNALS__ = { invoke: (cmd, args) => { calls.push([cmd, args]); return Promise.resolve(null); } };
)JS";

// Runs the page script plus `scenario` in Node; answers the JSON it prints.
json run(const std::string& page_script, const std::string& scenario) {
  const fs::path file = fs::temp_directory_path() / ("kl-page-" + std::to_string(::getpid()) + ".js");
  std::ofstream(file) << kFakePage << page_script << "\n(async () => {\n"
                      << scenario << "\n})().catch((e) => { console.log(JSON.stringify({ error: String(e) })); });\n";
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

// The grant holds no dialog command, so the script must not call the bridge:
// alert shows the web view's box at once, confirm answers through a promise.
TEST(DialogPageScript, AlertAndConfirmUseTheWebViewDialogsWithoutBridgeCalls) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const auto script = keyloft::plugins::make_dialog_plugin().page_script;
  auto result = run(script, R"JS(
    const out = {};
    out.alertReturn = window.alert(42) === undefined;
    window.alert();
    out.callsAfterAlerts = calls.length;
    const pending = window.confirm('Delete?');
    out.isPromise = pending instanceof Promise;
    out.yes = await pending;
    confirmAnswer = false;
    out.no = await window.confirm('Sure?');
    confirmAnswer = 'yes';
    out.notBoolean = await window.confirm();
    out.calls = calls;
    console.log(JSON.stringify(out));
  )JS");
  EXPECT_EQ(result["alertReturn"], true);
  EXPECT_EQ(result["callsAfterAlerts"], 2) << "alert shows its box before returning";
  EXPECT_EQ(result["isPromise"], true);
  EXPECT_EQ(result["yes"], true);
  EXPECT_EQ(result["no"], false);
  EXPECT_EQ(result["notBoolean"], false);
  EXPECT_EQ(result["calls"], json::parse(R"([["builtin-alert", "42"], ["builtin-alert", ""],
                                              ["builtin-confirm", "Delete?"], ["builtin-confirm", "Sure?"],
                                              ["builtin-confirm", ""]])"));
}

}  // namespace
