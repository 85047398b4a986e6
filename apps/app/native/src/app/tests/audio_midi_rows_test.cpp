// The audio and MIDI rows of the application's dispatcher: managed state,
// argument checks and answers, with fake device layers behind them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <iterator>
#include <memory>
#include <random>

#include "audio/stream/audio_state.hpp"
#include "audio/tests/fake_host.hpp"
#include "app/app_commands.hpp"
#include "midi/engine/midi_state.hpp"
#include "midi/tests/fake_sequencer.hpp"

using namespace keyloft;
using audio::testing::FakeHost;
using midi::testing::FakeSequencer;
using namespace std::chrono_literals;

namespace {

// Owns what one test needs: an empty handle plus the fake host, shared engine and fake sequencer.
// They are shared pointers so the worker and the managed states can hold them while the test also
// reads and changes them.
struct App {
  shell::AppHandle handle;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<audio::SharedEngine> engine = std::make_shared<audio::SharedEngine>();
  std::shared_ptr<FakeSequencer> seq = std::make_shared<FakeSequencer>();

  // With managed false the handle holds no state, which is how StateMustBeManaged reaches the
  // missing-state answer.
  explicit App(bool managed = true) {
    if (!managed) return;
    // The worker runs on the same fake host and engine the test reads, so engine changes made by
    // commands are visible through engine_now.
    auto state = audio::start_audio_worker(host, engine);
    EXPECT_TRUE(state);
    handle.manage(std::make_shared<audio::AudioState>(*state));
    handle.manage(std::make_shared<midi::MidiState>(seq));
  }

  // Calls the command and returns its answer: in place, or from its task
  // within a bound. `in_place` says which it was.
  shell::Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                     bool* in_place = nullptr) {
    shell::Invocation inv;
    inv.window_label = "main";
    inv.command = name;
    inv.args = std::move(args);
    // The promise sits behind a shared pointer captured by the responder, so it outlives this
    // frame if a task answers late.
    auto answer = std::make_shared<std::promise<shell::Answer>>();
    auto future = answer->get_future();
    shell::Responder responder([answer](shell::Answer a) { answer->set_value(std::move(a)); });
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(dispatch_app_command(inv, responder, handle)) << name;
    ::testing::internal::GetCapturedStderr();
    // Read straight after dispatch returns: a ready future means the row answered inside the
    // dispatcher call.
    if (in_place) *in_place = future.wait_for(0s) == std::future_status::ready;
    // Dropping the local responder makes one the dispatcher left unanswered answer now, with the
    // dropped-answer text, instead of leaving the wait to time out. A task row has already taken
    // its responder.
    responder = shell::Responder();
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    // With nothing ready, a failed "no answer" comes back so the caller's checks still run and
    // fail readably.
    return future.wait_for(0s) == std::future_status::ready ? future.get() : shell::Answer::failure("no answer");
  }

  // Returns a copy, not a reference, so later commands cannot change what the test is checking.
  audio::AudioEngine engine_now() {
    (void)call("audio_list_output_devices");  // every earlier command has been applied
    // The worker also writes the engine, so the copy is taken under the engine's own lock.
    std::lock_guard lock(engine->lock);
    return engine->engine;
  }
};

}  // namespace

TEST(AudioMidiRows, StateMustBeManaged) {
  App app(false);
  for (auto name : {"audio_ensure", "audio_note_off", "audio_set_volume", "midi_send", "midi_list_ports"}) {
    // The state is looked up before any argument.
    auto a = app.call(name);
    ASSERT_FALSE(a.ok) << name;
    // The text is built per command, so each row must put its own name into the message.
    EXPECT_EQ(a.error, std::string("state not managed for field `state` on command `") + name +
                           "`. You must call `.manage()` before using this command");
  }
}

TEST(AudioMidiRows, AudioAnswersAndArguments) {
  App app;
  auto ensure = app.call("audio_ensure");
  ASSERT_TRUE(ensure.ok) << ensure.error;
  EXPECT_EQ(ensure.value, true);
  // Velocity 0 still starts voice 0, with gain 0.12, rather than leaving it silent.
  EXPECT_TRUE(app.call("audio_note_on", {{"note", 60}, {"velocity", 0}}).value.is_null());
  EXPECT_FLOAT_EQ(app.engine_now().voices[0].gain, 0.12f);

  // Refused by the argument check: nothing reaches the engine.
  for (auto args : {nlohmann::json{{"note", 300}, {"velocity", 1}}, nlohmann::json{{"note", 61}},
                    nlohmann::json{{"note", 61.5}, {"velocity", 1}}, nlohmann::json{{"note", -1}, {"velocity", 1}}}) {
    auto a = app.call("audio_note_on", args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_NE(a.error.find("audio_note_on"), std::string::npos) << a.error;
  }
  // Voice 1 staying inactive checks that none of the refused notes started a voice.
  EXPECT_FALSE(app.engine_now().voices[1].active);

  // Volume 2 is accepted and clamped to 1.0; the text "2" is refused by the type check.
  EXPECT_TRUE(app.call("audio_set_volume", {{"volume", 2}}).ok);
  EXPECT_EQ(app.engine_now().volume, 1.0f);
  EXPECT_FALSE(app.call("audio_set_volume", {{"volume", "2"}}).ok);
  EXPECT_TRUE(app.call("audio_set_muted", {{"muted", true}}).value.is_null());
  EXPECT_TRUE(app.engine_now().muted);
  EXPECT_TRUE(app.call("audio_set_muted", {{"muted", false}}).ok);
  EXPECT_TRUE(app.call("audio_note_off", {{"note", 60}}).value.is_null());
  // A note-off leaves voice 0 in the Release stage of its envelope.
  EXPECT_EQ(app.engine_now().voices[0].stage, audio::EnvelopeStage::Release);
  EXPECT_TRUE(app.call("audio_blip").value.is_null());
  EXPECT_EQ(app.engine_now().blipRemaining, 4800u);
  EXPECT_TRUE(app.call("audio_all_off").value.is_null());

  auto list = app.call("audio_list_output_devices");
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0].dump(), R"({"id":"alsa:default","name":"Default Audio Device","isDefault":true})")
      << "members in the order the pages read them";
  // A null deviceId and an absent one are both accepted; a number is refused.
  EXPECT_TRUE(app.call("audio_set_output_device", {{"deviceId", nullptr}}).value.is_null());
  EXPECT_TRUE(app.call("audio_set_output_device", nlohmann::json::object()).ok);
  EXPECT_FALSE(app.call("audio_set_output_device", {{"deviceId", 5}}).ok);

  // With no device, notes and blips answer the open error; note-offs still null.
  app.host->config_error = "No such device";
  app.host->fail_stream("No such device");
  // The host's text comes back behind a fixed prefix naming the step that failed.
  EXPECT_EQ(app.call("audio_blip").error, "Failed to get default output config: No such device");
  EXPECT_TRUE(app.call("audio_note_off", {{"note", 60}}).ok);
}

TEST(AudioMidiRows, ListingDevicesLeavesTheCallerFree) {
  App app;
  // The delay makes an in-place answer impossible to miss: not ready at return, and at least 300
  // ms long.
  app.host->list_delay = 300ms;
  bool in_place = true;
  const auto start = std::chrono::steady_clock::now();
  auto list = app.call("audio_list_output_devices", nlohmann::json::object(), &in_place);
  EXPECT_FALSE(in_place) << "the listing answered inside the dispatcher call";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value.dump(), R"([{"id":"alsa:default","name":"Default Audio Device","isDefault":true},)"
                               R"({"id":"alsa:hw:CARD=X,DEV=0","name":"Card X","isDefault":false}])");

  // A failed listing still answers its text, from the task.
  app.host->list_delay = 0ms;
  app.host->list_error = "Permission denied";
  EXPECT_EQ(app.call("audio_list_output_devices").error, "Failed to list output devices: Permission denied");
}

TEST(AudioMidiRows, MidiAnswersAndArguments) {
  App app;
  // The expected id shows the two names and the two numbers joined; the two true flags give
  // direction "both".
  app.seq->ports = {{"Digital Piano", "Digital Piano MIDI 1", 24, 0, true, true}};
  auto list = app.call("midi_list_ports");
  ASSERT_TRUE(list.ok) << list.error;
  EXPECT_EQ(list.value[0].dump(),
            R"({"id":"Digital Piano:Digital Piano MIDI 1 24:0","name":"Digital Piano:Digital Piano MIDI 1 24:0",)"
            R"("direction":"both"})")
      << "members in the order the pages read them";

  EXPECT_EQ(app.call("midi_send", {{"status", 144}, {"data1", 60}}).error, "MIDI output not connected");
  // outputId may be null but inputId is required, so this body fails its argument check.
  EXPECT_FALSE(app.call("midi_connect", {{"outputId", nullptr}}).ok);  // inputId is required
  auto connected =
      app.call("midi_connect", {{"inputId", "Digital Piano:Digital Piano MIDI 1 24:0"}, {"outputId", nullptr}});
  ASSERT_TRUE(connected.ok) << connected.error;
  EXPECT_TRUE(connected.value.is_null());

  // data1 200 reaches the sequencer as 72, its top bit cleared (200 − 128), and a null data2 adds
  // no third byte.
  EXPECT_TRUE(app.call("midi_send", {{"status", 144}, {"data1", 200}, {"data2", nullptr}}).value.is_null());
  EXPECT_TRUE(app.call("midi_send", {{"status", 176}, {"data1", 7}, {"data2", 100}}).ok);
  // 300 is above a byte, -1 is negative and 2.5 is not whole; the sent list below holding two
  // messages proves none got through.
  for (auto bad : {300.0, -1.0, 2.5})
    EXPECT_FALSE(app.call("midi_send", {{"status", 144}, {"data1", 60}, {"data2", bad}}).ok);
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(app.seq->sent, (std::vector<Bytes>{{144, 72}, {176, 7, 100}}));

  EXPECT_TRUE(app.call("midi_disconnect").value.is_null());
  EXPECT_EQ(app.seq->live_inputs, 0);
}

// Random and malformed bodies for every audio and MIDI row, with the states
// managed and fake devices behind them: each call is answered once, with
// null, a list, true or an error text, and the engine keeps rendering sound
// within range.
TEST(AudioMidiRows, RandomBodiesAreAnsweredAndLeaveTheEngineSound) {
  App app;
  app.seq->ports = {{"Digital Piano", "Digital Piano MIDI 1", 24, 0, true, true},
                    {"Midi Through", "Midi Through Port-0", 14, 0, true, true}};
  const char* const names[] = {"audio_ensure",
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
                               "midi_send"};
  // Besides the real names, a wrong-case "Note", an empty key and an unread "extra" reach the
  // missing-key and ignored-key paths.
  const char* const keys[] = {"note",   "velocity", "volume", "muted", "deviceId", "inputId", "outputId",
                              "status", "data1",    "data2",  "Note",  "",         "extra"};
  // Values cover every JSON type and the edges the checks guard: 127 to 256, negatives, fractions,
  // ±1e20, the u64 maximum, blank and numeric-looking texts, known and unknown device and port
  // ids, and nested values.
  const nlohmann::json values[] = {nullptr,
                                   true,
                                   false,
                                   0,
                                   1,
                                   60,
                                   127,
                                   128,
                                   255,
                                   256,
                                   -1,
                                   -128,
                                   2.5,
                                   -0.5,
                                   1e20,
                                   -1e20,
                                   18446744073709551615ull,
                                   "",
                                   "  ",
                                   "60",
                                   "alsa:default",
                                   "alsa:nope",
                                   "hw:0",
                                   "Digital Piano:Digital Piano MIDI 1 24:0",
                                   "Midi Through:Midi Through Port-0 14:0",
                                   nlohmann::json::array({1, 2}),
                                   nlohmann::json::object({{"note", 1}})};
  // A fixed seed makes the 3000 bodies the same on every run, so a failure replays.
  std::mt19937 rng(4242);
  int answered_ok = 0;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int i = 0; i < 3000; ++i) {
    const std::string name = names[pick(std::size(names))];
    nlohmann::json body = nlohmann::json::object();
    for (std::size_t k = pick(5); k > 0; --k) body[keys[pick(std::size(keys))]] = values[pick(std::size(values))];
    // About one body in twenty is replaced by a bare value such as a number or an array.
    if (pick(20) == 0) body = values[pick(std::size(values))];  // not an object at all
    const auto a = app.call(name, body);
    if (a.ok) {
      ++answered_ok;
      // The three success shapes the rows use: null, a list, or audio_ensure's true.
      EXPECT_TRUE(a.value.is_null() || a.value.is_array() || a.value == true) << name << " " << body.dump();
    } else {
      EXPECT_FALSE(a.error.empty()) << name;
      // The dropped-answer text would mean the row never answered and the responder's drop
      // answered for it.
      EXPECT_NE(a.error, shell::Responder::kDroppedAnswer) << name;
    }
  }
  // Most bodies fail their checks; over 300 successes shows the handlers run too.
  EXPECT_GT(answered_ok, 300) << "the run reaches the commands, not only the argument checks";
  // The fuzzing may have left the engine muted; unmuting and playing note 69 at velocity 127 makes
  // the pump render real sound.
  ASSERT_TRUE(app.call("audio_set_muted", {{"muted", false}}).ok);
  ASSERT_TRUE(app.call("audio_note_on", {{"note", 69}, {"velocity", 127}}).ok);
  (void)app.engine_now();
  // Every one of the 4096 rendered samples must be finite and within [-1, 1], whatever state the
  // fuzzing left.
  const auto samples = app.host->pump(4096);
  ASSERT_FALSE(samples.empty());
  for (float s : samples) ASSERT_TRUE(std::isfinite(s) && s >= -1.0f && s <= 1.0f) << s;
}
