// The command dispatcher: routing, the three ways a command runs, argument
// errors, and a fuzz run over every routed
// command. This binary counts heap allocations (operator new below) to check
// that an unknown name allocates nothing.

// The replaced operators below pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "app/app_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test-support/scoped_env.hpp"
#include "platform/platform.hpp"
#include "update_download/download.hpp"

// ---- allocation counter -----------------------------------------------------

namespace {
// Thread-local, so only allocations on the test thread while counting is on are counted; run-time
// worker threads never touch the result.
thread_local bool t_count_allocations = false;
thread_local std::size_t t_allocations = 0;
}  // namespace

// Replaces operator new for the whole binary. A zero-byte request asks malloc for one byte, since
// malloc(0) may return null and would then be taken as failure.
void* operator new(std::size_t size) {
  if (t_count_allocations) ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both plain and sized delete free memory from the malloc above; the size is not needed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace std::chrono_literals;
using keyloft::Command;
using keyloft::CommandArgs;
using keyloft::CommandError;
using keyloft::CommandTable;
using keyloft::RunMode;
namespace shell = keyloft::shell;
using nlohmann::json;

// ---- answers ----------------------------------------------------------------

// Collects the answers of the responders it makes, with the answering thread.
class Answers {
 public:
  // Each responder appends its answer and thread under one lock, keeping answers_ and threads_
  // index-aligned. The callback captures this, so an Answers must outlive every responder it made,
  // including ones moved into tasks.
  shell::Responder responder() {
    return shell::Responder([this](shell::Answer a) {
      std::lock_guard lock(m_);
      answers_.push_back(std::move(a));
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    });
  }
  // False when fewer than n answers arrive within the limit; the predicate also absorbs spurious
  // wake-ups.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return answers_.size() >= n; });
  }
  std::size_t size() {
    std::lock_guard lock(m_);
    return answers_.size();
  }
  // Copies under the lock because a task may still be appending; an index past the end throws from
  // vector::at.
  shell::Answer at(std::size_t i) {
    std::lock_guard lock(m_);
    return answers_.at(i);
  }
  std::thread::id thread_at(std::size_t i) {
    std::lock_guard lock(m_);
    return threads_.at(i);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<shell::Answer> answers_;
  std::vector<std::thread::id> threads_;
};

// With raw set the call is marked as a raw payload with three bytes while the JSON args are still
// stored; first_bad_key expects such a call to fail on its first argument.
shell::Invocation make_call(std::string_view command, json args = json::object(), bool raw = false) {
  shell::Invocation call;
  call.window_label = "main";
  call.command = std::string(command);
  call.args = std::move(args);
  call.raw_payload = raw;
  if (raw) call.raw = {1, 2, 3};
  return call;
}

// ---- every application command name ---------------------------------------

constexpr auto kAllCommandNames = std::to_array<std::string_view>({
    "midi_send",
    "audio_blip",
    "install_apk",
    "audio_ensure",
    "midi_connect",
    "audio_note_on",
    "audio_all_off",
    "audio_note_off",
    "bitmidi_search",
    "archive_search",
    "youtube_search",
    "audio_set_muted",
    "midi_list_ports",
    "midi_disconnect",
    "audio_set_volume",
    "library_save_midi",
    "youtube_read_midi",
    "library_list_saved",
    "library_open_saved",
    "device_diagnostics",
    "youtube_read_audio",
    "youtube_write_midi",
    "youtube_cache_size",
    "youtube_fetch_audio",
    "youtube_clear_cache",
    "library_delete_saved",
    "library_export_saved",
    "platform_capabilities",
    "audio_set_output_device",
    "download_pending_update",
    "audio_list_output_devices",
    "library_import_local_midi",
    "set_system_bar_appearance",
    "amt_engine_ensure_transkun",
    "amt_engine_transkun_status",
    "amt_engine_delete_transkun",
    "library_import_recorded_midi",
    "amt_engine_read_transkun_file",
    "cancel_download_pending_update",
});

// The exact set the application table must hold, checked both ways below; near_misses walks it in
// this order.
const std::vector<std::string_view> kWiredNames = {"platform_capabilities",
                                                   "device_diagnostics",
                                                   "set_system_bar_appearance",
                                                   "install_apk",
                                                   "cancel_download_pending_update",
                                                   "download_pending_update",
                                                   "library_list_saved",
                                                   "library_open_saved",
                                                   "library_delete_saved",
                                                   "library_export_saved",
                                                   "library_import_local_midi",
                                                   "library_import_recorded_midi",
                                                   "library_save_midi",
                                                   "archive_search",
                                                   "bitmidi_search",
                                                   "audio_ensure",
                                                   "audio_blip",
                                                   "audio_note_on",
                                                   "audio_note_off",
                                                   "audio_all_off",
                                                   "audio_set_volume",
                                                   "audio_set_muted",
                                                   "audio_list_output_devices",
                                                   "audio_set_output_device",
                                                   "midi_list_ports",
                                                   "midi_connect",
                                                   "midi_disconnect",
                                                   "midi_send",
                                                   "youtube_search",
                                                   "youtube_fetch_audio",
                                                   "youtube_read_midi",
                                                   "youtube_write_midi",
                                                   "youtube_read_audio",
                                                   "youtube_cache_size",
                                                   "youtube_clear_cache",
                                                   "amt_engine_ensure_transkun",
                                                   "amt_engine_read_transkun_file",
                                                   "amt_engine_transkun_status",
                                                   "amt_engine_delete_transkun"};

// Rows that run as tasks (answered later, tested in their modules).
const std::set<std::string_view> kTaskNames = {"audio_list_output_devices",  "youtube_search",
                                               "youtube_fetch_audio",        "youtube_read_midi",
                                               "youtube_write_midi",         "youtube_read_audio",
                                               "youtube_cache_size",         "youtube_clear_cache",
                                               "amt_engine_ensure_transkun", "amt_engine_read_transkun_file",
                                               "amt_engine_transkun_status", "amt_engine_delete_transkun"};

// Names that must not route: near misses of every wired name, and names of
// the lengths that no command has.
std::vector<std::string> near_misses() {
  std::vector<std::string> names;
  for (std::string_view wired : kWiredNames) {
    std::string n(wired);
    std::string upper = n;
    // Upper-cases the first letter by arithmetic, which relies on every wired name starting with a
    // lower-case letter.
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    names.push_back(upper);  // letter case
    std::string all_upper = n;
    for (char& c : all_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.push_back(all_upper);
    names.push_back(n + " ");                    // trailing blank
    names.push_back(" " + n);                    // leading blank
    names.push_back(n.substr(0, n.size() - 1));  // missing last letter
    names.push_back(n + "s");                    // one letter more
    std::string last = n;
    // Using 'y' when the name already ends in 'x' guarantees the last letter really changes.
    last.back() = last.back() == 'x' ? 'y' : 'x';  // last letter changed
    names.push_back(last);
    // A lookup that stopped at the first NUL would wrongly match this name.
    names.push_back(n + std::string(1, '\0'));  // trailing NUL byte
  }
  // These probe the bounds TheCommandNamesFitTheLengthSwitch checks: empty, under 9, over 30, and
  // the unused lengths 22, 24 and 27.
  names.push_back("");
  names.push_back("midi_sen");  // 8: under 9
  names.push_back("a");
  names.push_back(std::string(31, 'a'));               // over 30
  names.push_back("cancel_download_pending_updates");  // 31
  names.push_back(std::string(200, 'x'));
  names.push_back(std::string(22, 'a'));       // the lengths without commands
  // audio_set_output_device also has 23 letters, so this name must fail on content, not length.
  names.push_back("audio_set_output_devic_");  // 23 but no such name
  names.push_back(std::string(24, 'b'));
  names.push_back(std::string(27, 'c'));
  names.push_back("plugin:wendle|scan");
  names.push_back("Command");
  return names;
}

// Answers with the command name the args carry, so a routed call shows which row ran.
shell::Answer echo_name(const CommandArgs& args, shell::AppHandle&) {
  return shell::Answer::success(std::string(args.command()));
}

}  // namespace

// ---- routing ------------------------------------------------------------------

TEST(Routing, TheCommandNamesFitTheLengthSwitch) {
  // Holds the name set to lengths 9 through 30, none of 22, 24 or 27, and at most six names per
  // length; a new command breaking one of these fails here.
  std::map<std::size_t, int> per_length;
  for (auto n : kAllCommandNames) ++per_length[n.size()];
  EXPECT_EQ(per_length.begin()->first, 9u);
  EXPECT_EQ(per_length.rbegin()->first, 30u);
  for (std::size_t len : {22u, 24u, 27u}) EXPECT_EQ(per_length.count(len), 0u) << len;
  for (auto [len, count] : per_length) EXPECT_LE(count, 6) << len;
}

TEST(Routing, AFullTableRoutesEveryNameToItsOwnRow) {
  // Each name gets its own echo row, so a row found under the wrong name would answer with another
  // name.
  std::array<Command, kAllCommandNames.size()> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = keyloft::answered_in_place(kAllCommandNames[i], echo_name);
  const CommandTable table(rows);
  for (auto name : kAllCommandNames) {
    const Command* found = table.find(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
  }
  for (const auto& miss : near_misses()) EXPECT_EQ(table.find(miss), nullptr) << '"' << miss << '"';

  shell::AppHandle app;
  Answers answers;
  for (auto name : kAllCommandNames) {
    auto call = make_call(name);
    auto responder = answers.responder();
    // In-place rows answer during dispatch, so answer i belongs to name i without waiting.
    ASSERT_TRUE(keyloft::dispatch_command(table, call, responder, app));
  }
  ASSERT_EQ(answers.size(), kAllCommandNames.size());
  for (std::size_t i = 0; i < kAllCommandNames.size(); ++i) EXPECT_EQ(answers.at(i).value, kAllCommandNames[i]);
}

TEST(Routing, DuplicateOrIncompleteRowsAreRefused) {
  // A repeated name is refused even when its two rows run in different modes.
  EXPECT_THROW(CommandTable(std::array{keyloft::answered_in_place("same_name", echo_name),
                                       keyloft::on_main_thread("same_name", echo_name)}),
               std::invalid_argument);
  // A Task row built by hand with null members after its synchronous handler is refused as
  // incomplete.
  EXPECT_THROW(CommandTable(std::array{Command{"no_handler", RunMode::Task, echo_name, nullptr, nullptr, {}}}),
               std::invalid_argument);
  EXPECT_THROW(CommandTable(std::array{keyloft::answered_in_place("", echo_name)}), std::invalid_argument);
}

TEST(Routing, EveryWiredCommandIsInTheApplicationTable) {
  std::set<std::string_view> table;
  // Comparing sets catches both a wired name missing from the table and a row the list lacks.
  for (const Command& c : keyloft::app_commands()) table.insert(c.name);
  EXPECT_EQ(table, std::set<std::string_view>(kWiredNames.begin(), kWiredNames.end()));
  // Each row must also be in kAllCommandNames, the list the length checks cover.
  for (const Command& c : keyloft::app_commands()) {
    EXPECT_NE(std::find(kAllCommandNames.begin(), kAllCommandNames.end(), c.name), kAllCommandNames.end())
        << c.name << " is one of the application's commands";
  }
}

TEST(Routing, TheWiredCommandsRunAsTheirRowsSay) {
  std::map<std::string_view, RunMode> modes;
  // A missing name would read as the map's default RunMode, so presence rests on the test above.
  for (const Command& c : keyloft::app_commands()) modes[c.name] = c.mode;
  EXPECT_EQ(modes["platform_capabilities"], RunMode::InPlace);
  EXPECT_EQ(modes["install_apk"], RunMode::InPlace);
  EXPECT_EQ(modes["cancel_download_pending_update"], RunMode::InPlace);
  EXPECT_EQ(modes["device_diagnostics"], RunMode::MainThread);
  EXPECT_EQ(modes["set_system_bar_appearance"], RunMode::MainThread);
  for (auto name : {"midi_send", "audio_blip", "audio_note_off", "audio_set_muted", "audio_set_volume"})
    EXPECT_EQ(modes[name], RunMode::InPlace) << name;
  for (auto name : {"audio_ensure", "audio_note_on", "audio_all_off", "audio_set_output_device", "midi_list_ports",
                    "midi_connect", "midi_disconnect"})
    EXPECT_EQ(modes[name], RunMode::MainThread) << name;
  for (auto name : kTaskNames) EXPECT_EQ(modes[name], RunMode::Task) << name;
}

TEST(Routing, EveryWiredNameRoutes) {
  for (auto name : kWiredNames) {
    // Task rows answer later from the run-time, through the network or tools, and are left to
    // their modules.
    if (kTaskNames.contains(name)) continue;
    shell::AppHandle app;
    Answers answers;
    // One body carries light, theme and path so rows that read those keys find values; others
    // ignore keys they do not read.
    auto call = make_call(name, {{"light", true}, {"theme", "dark"}, {"path", "/x.apk"}});
    auto responder = answers.responder();
    EXPECT_TRUE(keyloft::dispatch_app_command(call, responder, app)) << name;
    EXPECT_TRUE(answers.wait_for(1)) << name << ": task rows answer from the run-time";
    EXPECT_EQ(answers.size(), 1u) << name;
  }
  // The process-wide update_download_cancel_flag is set back to false so later tests start with it
  // cleared.
  keyloft::update_download_cancel_flag = false;
}

TEST(Routing, NearMissesAndOtherLengthsAreNotFoundAndStayUnanswered) {
  shell::AppHandle app;
  Answers answers;
  for (const auto& name : near_misses()) {
    auto call = make_call(name, {{"path", "/x"}});
    auto responder = answers.responder();
    // False tells the shell the name is not an application command; the responder must then be
    // left untouched.
    EXPECT_FALSE(keyloft::dispatch_app_command(call, responder, app)) << '"' << name << '"';
    EXPECT_FALSE(responder.answered()) << "the shell answers \"not found\" itself";
    // Lookup must not rewrite the name, for example by trimming or changing case.
    EXPECT_EQ(call.command, name) << "the call is left as it was";
  }
  EXPECT_EQ(answers.size(), near_misses().size()) << "each responder is dropped by the test, which answers once";
}

TEST(Routing, PluginCallsAreNotApplicationCommands) {
  shell::AppHandle app;
  Answers answers;
  auto call = make_call("platform_capabilities");
  // With a plugin set, the call is declined even though its name is a known command.
  call.plugin = "wendle";
  auto responder = answers.responder();
  EXPECT_FALSE(keyloft::dispatch_app_command(call, responder, app));
  EXPECT_FALSE(responder.answered());
}

TEST(Routing, AnUnknownNameAllocatesNothing) {
  shell::AppHandle app;
  Answers answers;
  auto responder = answers.responder();
  // Calls are built before counting starts, so make_call's own strings and JSON are not counted;
  // one responder is shared because none of these calls may answer it.
  std::vector<shell::Invocation> calls;
  for (const auto& name : near_misses()) calls.push_back(make_call(name));
  t_allocations = 0;
  t_count_allocations = true;
  bool any = false;
  // any comes after the call so short-circuiting never skips a dispatch.
  for (auto& call : calls) any = keyloft::dispatch_app_command(call, responder, app) || any;
  t_count_allocations = false;
  EXPECT_FALSE(any);
  EXPECT_EQ(t_allocations, 0u);

  // The counter does count: a known name builds its answer on the heap.
  auto known = make_call("platform_capabilities");
  t_count_allocations = true;
  EXPECT_TRUE(keyloft::dispatch_app_command(known, responder, app));
  t_count_allocations = false;
  EXPECT_GT(t_allocations, 0u);
}

// ---- the three ways a command runs -------------------------------------------

namespace {

// Released by tests to let blocked work finish; the blocking loop gives up after about 5000
// one-millisecond sleeps, so a test that never releases it still ends.
std::atomic<bool> g_release_blocking{false};

// Answers with the id of the thread the handler ran on, in the form this_thread_text produces.
shell::Answer answer_thread(const CommandArgs&, shell::AppHandle&) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return shell::Answer::success(id.str());
}

asio::awaitable<shell::Answer> task_echo(const CommandArgs& args, shell::AppHandle&) {
  // Read before suspending; a non-string value throws here and the task answers the argument
  // error.
  std::string value = args.text("value");
  // onPool is true when the blocking lambda ran on a thread that is not a run-time worker, so
  // parked blocking work does not occupy one.
  bool on_pool = co_await keyloft::runtime().run_blocking([] {
    for (int i = 0; i < 5000 && !g_release_blocking; ++i) std::this_thread::sleep_for(1ms);
    return !keyloft::runtime().in_worker_thread();
  });
  co_return shell::Answer::success(json{{"value", value}, {"onPool", on_pool}});
}

asio::awaitable<shell::Answer> task_command_error(const CommandArgs&, shell::AppHandle&) {
  // A CommandError thrown in blocking work crosses the co_await and is answered with its own text,
  // with no "command ... failed" prefix.
  co_await keyloft::runtime().run_blocking([] { throw CommandError("youtube:failed"); });
  co_return shell::Answer::success(nullptr);
}

asio::awaitable<shell::Answer> task_crash(const CommandArgs&, shell::AppHandle&) {
  // The co_return makes this a coroutine, so the throw is caught inside the task and answered as
  // "command task_crash failed: boom".
  throw std::runtime_error("boom");
  co_return shell::Answer::success(nullptr);
}

// A synchronous throw gets the same prefix and is also written to stderr.
shell::Answer sync_crash(const CommandArgs&, shell::AppHandle&) { throw std::runtime_error("bang"); }

struct Unmanaged {};
shell::Answer needs_state(const CommandArgs& args, shell::AppHandle& app) {
  // The state lookup throws first, so the bad note "x" is never read.
  args.state<Unmanaged>(app, "state");
  args.u8("note");
  return shell::Answer::success(nullptr);
}

// Reads every argument type, in this order.
json read_all_types(const CommandArgs& args) {
  json out;
  out["a"] = args.text("a");
  auto b = args.text_or_null("b");
  out["b"] = b ? json(*b) : json(nullptr);
  out["c"] = args.boolean("c");
  out["d"] = args.u8("d");
  auto e = args.u8_or_null("e");
  out["e"] = e ? json(*e) : json(nullptr);
  out["f"] = args.number("f");
  auto g = args.u32_or_null("g");
  out["g"] = g ? json(*g) : json(nullptr);
  auto h = args.u64_or_null("h");
  out["h"] = h ? json(*h) : json(nullptr);
  return out;
}

shell::Answer sync_all_types(const CommandArgs& args, shell::AppHandle&) {
  return shell::Answer::success(read_all_types(args));
}

asio::awaitable<shell::Answer> task_all_types(const CommandArgs& args, shell::AppHandle&) {
  json out = read_all_types(args);
  co_return shell::Answer::success(std::move(out));
}

// Being constexpr, a duplicate, empty or incomplete row here stops the build instead of throwing
// at run time.
constexpr CommandTable kTestCommands{std::array{
    keyloft::answered_in_place("in_place_thread", answer_thread),
    keyloft::on_main_thread("main_thread_thread", answer_thread),
    keyloft::as_task("task_echo", task_echo),
    keyloft::as_task("task_command_error", task_command_error),
    keyloft::as_task("task_crash", task_crash),
    keyloft::on_main_thread("sync_crash", sync_crash),
    keyloft::on_main_thread("needs_state", needs_state),
    keyloft::on_main_thread("sync_all_types", sync_all_types),
    keyloft::as_task("task_all_types", task_all_types),
}};

std::string this_thread_text() {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return id.str();
}

}  // namespace

// Both modes answer during dispatch on the calling thread; the test thread stands in for the main
// thread.
TEST(Modes, InPlaceAndMainThreadRowsAnswerOnTheCallingThreadBeforeReturning) {
  shell::AppHandle app;
  for (const char* name : {"in_place_thread", "main_thread_thread"}) {
    Answers answers;
    auto call = make_call(name);
    auto responder = answers.responder();
    ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.at(0).value, this_thread_text());
  }
}

TEST(Modes, TaskRowsReturnAtOnceAndAnswerFromTheRunTime) {
  shell::AppHandle app;
  Answers answers;
  g_release_blocking = false;
  auto call = make_call("task_echo", {{"value", "v"}, {"extra", 1}});
  auto responder = answers.responder();
  ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  // task_echo is parked in its blocking loop until released.
  EXPECT_EQ(answers.size(), 0u) << "the blocking work has not been released yet";
  // answered() turns true once the task takes the responder, before any answer is sent.
  EXPECT_TRUE(responder.answered()) << "the responder moved into the task";
  g_release_blocking = true;
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_TRUE(answers.at(0).ok);
  EXPECT_EQ(answers.at(0).value, (json{{"value", "v"}, {"onPool", true}}));
  EXPECT_NE(answers.thread_at(0), std::this_thread::get_id());
}

TEST(Modes, ManyTasksRunAtOnce) {
  shell::AppHandle app;
  Answers answers;
  g_release_blocking = false;
  constexpr int kTasks = 40;  // far more than workers: waiting tasks must not hold them
  for (int i = 0; i < kTasks; ++i) {
    auto call = make_call("task_echo", {{"value", std::to_string(i)}});
    auto responder = answers.responder();
    ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  }
  g_release_blocking = true;
  ASSERT_TRUE(answers.wait_for(kTasks, 10s));
  std::set<std::string> values;
  for (int i = 0; i < kTasks; ++i) values.insert(answers.at(i).value["value"].get<std::string>());
  // Forty distinct values show each task answered its own call, none twice or swapped.
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kTasks));
}

TEST(Modes, TaskArgumentErrorsAreAnsweredByTheTask) {
  shell::AppHandle app;
  Answers answers;
  auto call = make_call("task_echo", {{"value", 3}});
  auto responder = answers.responder();
  ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  ASSERT_TRUE(answers.wait_for(1));
  // The error names the key and command, then the type found and the type expected.
  EXPECT_EQ(answers.at(0).error,
            "invalid args `value` for command `task_echo`: invalid type: integer `3`, expected a string");
}

TEST(Modes, FailuresInHandlersAreAnswered) {
  shell::AppHandle app;
  Answers answers;
  // Captured because sync_crash writes its failure to stderr, checked at the end.
  testing::internal::CaptureStderr();
  for (const char* name : {"task_command_error", "task_crash", "sync_crash"}) {
    auto call = make_call(name);
    auto responder = answers.responder();
    ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  }
  ASSERT_TRUE(answers.wait_for(3));
  std::string err = testing::internal::GetCapturedStderr();
  // Two of the three are tasks, so arrival order varies; the texts are compared as a set.
  std::set<std::string> texts;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(answers.at(i).ok);
    texts.insert(answers.at(i).error);
  }
  EXPECT_EQ(texts, (std::set<std::string>{"youtube:failed", "command task_crash failed: boom",
                                          "command sync_crash failed: bang"}));
  EXPECT_NE(err.find("command sync_crash failed: bang"), std::string::npos);
}

TEST(Modes, AMissingManagedStateIsAnsweredBeforeTheArguments) {
  shell::AppHandle app;
  Answers answers;
  auto call = make_call("needs_state", {{"note", "x"}});
  auto responder = answers.responder();
  ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.at(0).error,
            "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using "
            "this command");
}

TEST(Modes, EveryArgumentTypeThroughTheDispatcher) {
  shell::AppHandle app;
  // Each value sits at a range edge: d 255, e 0, g the u32 maximum, h the u64 maximum; b is null
  // and extra is ignored.
  json good = {{"a", "t"},
               {"b", nullptr},
               {"c", true},
               {"d", 255},
               {"e", 0},
               {"f", 2},
               {"g", 4294967295u},
               {"h", 18446744073709551615ull},
               {"extra", "ignored"}};
  // The same reader runs as a main-thread row and as a task, and both must answer alike.
  for (const char* name : {"sync_all_types", "task_all_types"}) {
    Answers answers;
    auto call = make_call(name, good);
    auto responder = answers.responder();
    ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
    ASSERT_TRUE(answers.wait_for(1));
    ASSERT_TRUE(answers.at(0).ok) << answers.at(0).error;
    EXPECT_EQ(answers.at(0).value, (json{{"a", "t"},
                                         {"b", nullptr},
                                         {"c", true},
                                         {"d", 255},
                                         {"e", 0},
                                         {"f", 2.0},
                                         {"g", 4294967295u},
                                         {"h", 18446744073709551615ull}}));
  }
}

// ---- fuzz ---------------------------------------------------------------------

namespace {

class Fuzzer {
 public:
  explicit Fuzzer(std::uint32_t seed) : rng_(seed) {}

  // Uniform over 0 to n-1; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string text() {
    static const std::vector<std::string> pieces = {"",          "a",  "Z", " ",  "é",    "Привет", "\"",
                                                    "\\",        "\n", "0", "-1", "true", "null",   "\xF0\x9F\x8E\xB9",
                                                    "path/x.apk"};
    std::string s;
    // Joins zero to three pieces: escapes, non-ASCII text, and texts that look like numbers,
    // booleans, null or a path.
    for (int i = pick(4); i > 0; --i) s += pieces[pick(static_cast<int>(pieces.size()))];
    return s;
  }

  json value(int depth = 0) {
    // From depth 2 only the first eleven cases are drawn, leaving out arrays and objects, so
    // nesting stops there.
    switch (pick(depth >= 2 ? 11 : 13)) {
      case 0:
        return nullptr;
      case 1:
        return pick(2) == 1;
      case 2:
        return pick(300);  // small unsigned
      case 3:
        return -1 - pick(300);  // negative
      case 4:
        return std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(pick(3));
      case 5:
        // Straddles the u32 maximum: 4294967295 is a valid g, 4294967296 and 4294967297 are not.
        return static_cast<std::uint64_t>(4294967295u) + static_cast<std::uint64_t>(pick(3));
      case 6:
        // Near the i64 minimum: an integer but negative, so every unsigned reader refuses it.
        return std::numeric_limits<std::int64_t>::min() + pick(3);
      case 7:
        // All floats fail the integer readers, 2.0 included although whole.
        return pick(2) ? 2.5 : (pick(2) ? 2.0 : 1e20);
      case 8:
        return -0.5;
      case 9:
      case 10:
        return text();
      case 11: {
        json a = json::array();
        for (int i = pick(3); i > 0; --i) a.push_back(value(depth + 1));
        return a;
      }
      default:
        return object(depth + 1);
    }
  }

  json object(int depth = 0) {
    static const std::vector<std::string> keys = {"a",    "b",     "c",    "d",     "e",     "f",
                                                  "g",    "h",     "path", "light", "theme", "value",
                                                  "Path", "LIGHT", "",     " path", "note",  "x"};
    json o = json::object();
    // Up to nine keys, including wrong-case, blank-padded and empty ones; a repeated key keeps its
    // last value.
    for (int i = pick(10); i > 0; --i) o[keys[pick(static_cast<int>(keys.size()))]] = value(depth);
    return o;
  }

  // A body: mostly objects, sometimes another JSON value.
  json body() { return pick(8) == 0 ? value(1) : object(); }

 private:
  std::mt19937 rng_;
};

// Which key of the all-types reader fails first for a body, or "" when none.
std::string first_bad_key(const json& body, bool raw) {
  // A raw call is expected to fail on a, the first key read, whatever its JSON holds.
  if (raw) return "a";
  auto get = [&](const char* k) -> const json* {
    if (!body.is_object()) return nullptr;
    auto it = body.find(k);
    return it == body.end() ? nullptr : &*it;
  };
  // Accepts an unsigned value up to max, or a signed one from zero up to max; any float fails, so
  // d = 2.0 returns "d" while d = 2 passes.
  auto is_uint_upto = [](const json* v, std::uint64_t max) {
    if (v->is_number_unsigned()) return v->get<std::uint64_t>() <= max;
    if (v->is_number_integer())
      return v->get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v->get<std::int64_t>()) <= max;
    return false;
  };
  const json* v = get("a");
  if (!v || !v->is_string()) return "a";
  v = get("b");
  if (v && !v->is_null() && !v->is_string()) return "b";
  v = get("c");
  if (!v || !v->is_boolean()) return "c";
  v = get("d");
  if (!v || !is_uint_upto(v, 255)) return "d";
  v = get("e");
  if (v && !v->is_null() && !is_uint_upto(v, 255)) return "e";
  v = get("f");
  // f takes any number, so 2.5 and 1e20 pass while text or null fails.
  if (!v || !v->is_number()) return "f";
  v = get("g");
  if (v && !v->is_null() && !is_uint_upto(v, 4294967295u)) return "g";
  v = get("h");
  if (v && !v->is_null() && !is_uint_upto(v, std::numeric_limits<std::uint64_t>::max())) return "h";
  return "";
}

}  // namespace

TEST(Fuzz, EveryRoutedApplicationCommandAnswersExactlyOnce) {
  Fuzzer fuzz(20240611);
  shell::AppHandle app;
  // Commands that read the cache folder see a private, empty one.
  keyloft::testing::ScopedEnv env;
  // The folder name carries the process id, so separate runs of this binary do not share a cache.
  const auto cache = std::filesystem::temp_directory_path() / ("keyloft-fuzz-" + std::to_string(::getpid()));
  env.set("XDG_CACHE_HOME", cache.string());
  for (const Command& command : keyloft::app_commands()) {
    // Task rows answer later, from their task (network, tools); their
    // modules test them.
    if (command.mode == RunMode::Task) continue;
    for (int i = 0; i < 2000; ++i) {
      Answers answers;
      bool raw = fuzz.pick(10) == 0;
      auto call = make_call(command.name, fuzz.body(), raw);
      {
        auto responder = answers.responder();
        ASSERT_TRUE(keyloft::dispatch_app_command(call, responder, app)) << command.name;
        // Every non-task row must answer before dispatch returns.
        ASSERT_TRUE(responder.answered()) << command.name;
      }
      if (command.mode == RunMode::Task) {
        ASSERT_TRUE(answers.wait_for(1)) << command.name;
      }
      ASSERT_EQ(answers.size(), 1u) << command.name;
      auto a = answers.at(0);
      EXPECT_NE(a.error, shell::Responder::kDroppedAnswer);
      if (!a.ok) {
        EXPECT_FALSE(a.error.empty());
      }
    }
  }
  // Cleared again, since the fuzz also ran the update rows.
  keyloft::update_download_cancel_flag = false;
}

TEST(Fuzz, EveryArgumentTypeAgainstRandomBodies) {
  Fuzzer fuzz(77);
  shell::AppHandle app;
  int ok = 0;
  for (int i = 0; i < 4000; ++i) {
    // Half the time start from a valid body and spoil one key.
    json body = json{{"a", "t"}, {"c", true}, {"d", 1}, {"f", 1}};
    if (fuzz.pick(2) == 0) {
      body = fuzz.body();
    } else {
      static const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
      // One of the eight keys gets a random value, which may still be valid for it.
      body[keys[fuzz.pick(8)]] = fuzz.value();
    }
    bool raw = fuzz.pick(20) == 0;
    std::string bad = first_bad_key(body, raw);
    Answers answers;
    auto call = make_call("sync_all_types", body, raw);
    {
      auto responder = answers.responder();
      ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
    }
    ASSERT_EQ(answers.size(), 1u);
    auto a = answers.at(0);
    // The call must succeed exactly when first_bad_key finds no bad key.
    ASSERT_EQ(a.ok, bad.empty()) << body.dump() << " " << a.error;
    if (a.ok) {
      ++ok;
    } else {
      // A failure must name the first bad key, in backticks as in the type errors or in the
      // missing-required-key text.
      bool names_key = a.error.find("`" + bad + "`") != std::string::npos ||
                       a.error == "command sync_all_types missing required key " + bad;
      EXPECT_TRUE(names_key) << "first bad key " << bad << ": " << a.error;
    }
  }
  EXPECT_GT(ok, 100) << "the run covers successes too";
}

TEST(Fuzz, TasksAnswerExactlyOnce) {
  Fuzzer fuzz(5);
  shell::AppHandle app;
  Answers answers;
  constexpr int kCalls = 600;
  for (int i = 0; i < kCalls; ++i) {
    // Half the bodies are near-valid: random text for a and d from 0 to 299, so d above 255 still
    // fails.
    json body = fuzz.pick(2) ? fuzz.body() : json{{"a", fuzz.text()}, {"c", false}, {"d", fuzz.pick(300)}, {"f", 0.5}};
    bool raw = fuzz.pick(20) == 0;
    auto call = make_call("task_all_types", body, raw);
    auto responder = answers.responder();
    ASSERT_TRUE(keyloft::dispatch_command(kTestCommands, call, responder, app));
  }
  ASSERT_TRUE(answers.wait_for(kCalls, 20s));
  // wait_for returns as soon as 600 arrive; the pause lets any second answer land before counting.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kCalls)) << "no call answered twice";
  // No task may drop its responder unanswered.
  for (int i = 0; i < kCalls; ++i) EXPECT_NE(answers.at(i).error, shell::Responder::kDroppedAnswer);
}
