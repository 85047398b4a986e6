/*
 * Drives the MIDI engine against FakeSequencer, so each test can script ports, refusals and
 * incoming bytes, then check both the returned results and what the fake recorded. Rig pairs one
 * fake with a MidiState built on it and with an AppHandle whose emitter appends every emitted
 * event name and its JSON text to a list, under the list's own mutex. The tests cover port
 * listing, note parsing, output guessing during connect, cleanup after failed connects, input
 * delivery until disconnect, and raw sending. Each uses the fake's live_* counters to show which
 * clients, inputs and outputs are still open.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "midi/engine/midi_state.hpp"
#include "midi/tests/fake_sequencer.hpp"

using namespace keyloft::midi;
using keyloft::midi::testing::FakePort;
using keyloft::midi::testing::FakeSequencer;
using keyloft::shell::AppHandle;

namespace {

// Directions come from the fake's source and destination flags: the piano both sends and receives,
// the keyboard only sends, the through port does both, and the synth only receives.
const FakePort kPiano{"Digital Piano", "Digital Piano MIDI 1", 24, 0, true, true};
const FakePort kKeyboard{"Keystation", "Keystation MIDI 1", 28, 0, true, false};
const FakePort kThrough{"Midi Through", "Midi Through Port-0", 14, 0, true, true};
const FakePort kSynth{"FLUID Synth (1234)", "Synth input port (1234:0)", 130, 0, false, true};

// Builds the same id string the engine uses for lookups, so expected ids are never typed by hand;
// kPiano gives "Digital Piano:Digital Piano MIDI 1 24:0".
std::string id_of(const FakePort& p) { return format_port_id(p.client_name, p.port_name, p.client, p.port); }

struct Rig {
  std::shared_ptr<FakeSequencer> seq = std::make_shared<FakeSequencer>();
  MidiState state{seq};
  AppHandle app;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;

  Rig() {
    // The payload is dumped from an nlohmann::json, whose object keys are stored sorted. That is
    // why expected event strings list channel, note, timestamp, type and velocity in alphabetical
    // order.
    app.set_emitter([this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(name, payload.dump());
    });
  }
  // Takes state.mutex so all connection fields are read together. Returns true only when both
  // handles and both ids are cleared and the fake reports no open client, input or output.
  bool nothing_connected() {
    std::lock_guard lock(state.mutex);
    return !state.connections.input && !state.connections.output && !state.connections.inputId &&
           !state.connections.outputId && seq->live_inputs == 0 && seq->live_outputs == 0 && seq->live_clients == 0;
  }
};

}  // namespace

TEST(MidiPorts, ListMergesSortsAndMarksDirections) {
  Rig rig;
  // The last two ports are unreadable. The expected list folds them into a single "Unknown" entry
  // with direction both, since one is a source and the other a destination. The remaining ports
  // come out sorted by id, with their direction taken from their flags.
  rig.seq->ports = {kThrough,
                    kPiano,
                    kSynth,
                    kKeyboard,
                    FakePort{"?", "?", 40, 0, true, false, true},
                    FakePort{"?", "?", 41, 1, false, true, true}};
  auto list = midi_list_ports(rig.state);
  ASSERT_TRUE(list) << list.error();
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& p : *list) j.push_back(to_json(p));
  EXPECT_EQ(
      j.dump(),
      R"([{"id":"Digital Piano:Digital Piano MIDI 1 24:0","name":"Digital Piano:Digital Piano MIDI 1 24:0","direction":"both"},)"
      R"({"id":"FLUID Synth (1234):Synth input port (1234:0) 130:0","name":"FLUID Synth (1234):Synth input port (1234:0) 130:0","direction":"output"},)"
      R"({"id":"Keystation:Keystation MIDI 1 28:0","name":"Keystation:Keystation MIDI 1 28:0","direction":"input"},)"
      R"({"id":"Midi Through:Midi Through Port-0 14:0","name":"Midi Through:Midi Through Port-0 14:0","direction":"both"},)"
      R"({"id":"Unknown","name":"Unknown","direction":"both"}])");
  // Listing opens one client per direction, and the zero live count shows that both are closed
  // again.
  EXPECT_EQ(rig.seq->opened, (std::vector<std::string>{"keyloft list in", "keyloft list out"}));
  EXPECT_EQ(rig.seq->live_clients, 0);
}

TEST(MidiPorts, NoSequencer) {
  // Refusing either listing client must fail the whole listing and still close the client that did
  // open.
  for (const char* refused : {"keyloft list in", "keyloft list out"}) {
    Rig rig;
    rig.seq->refuse_clients = {refused};
    auto list = midi_list_ports(rig.state);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "MIDI support could not be initialized");
    EXPECT_EQ(rig.seq->live_clients, 0);
  }
  Rig rig;
  // With available set to false, connect fails at initialization, before any port lookup.
  rig.seq->available = false;
  rig.seq->ports = {kPiano};
  auto connect = midi_connect(rig.state, rig.app, id_of(kPiano), std::nullopt);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error(), "MIDI support could not be initialized");
}

TEST(MidiPorts, RealSequencerAbsentHere) {
  struct stat st;
  // The test only makes sense where no sequencer device exists; otherwise the real sequencer would
  // answer.
  if (stat("/dev/snd/seq", &st) == 0) GTEST_SKIP() << "this machine has a sequencer";
  MidiState state;  // the ALSA sequencer
  AppHandle app;
  auto list = midi_list_ports(state);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error(), "MIDI support could not be initialized");
  auto connect = midi_connect(state, app, "Digital Piano:Digital Piano MIDI 1 24:0", std::nullopt);
  ASSERT_FALSE(connect);
  EXPECT_EQ(connect.error(), "MIDI support could not be initialized");
  // Sending checks the output connection first, so it reports "not connected" rather than an
  // initialization failure.
  EXPECT_EQ(midi_send(state, 0x90, 60, 100).error(), "MIDI output not connected");
}

TEST(MidiMessages, OnlyNoteMessagesReachThePages) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* json;  // nullptr: no event
  };
  // Worked cases: 0x9F with velocity 0 is a note-on read as noteoff on channel 15 (the low
  // nibble), and 0x83 is a noteoff on channel 3. {0x90, 0xBC, 0xFF} gives note 60 and velocity
  // 127, because data bytes keep only their low seven bits (0xBC & 0x7F = 60). Control change, a
  // two-byte note, pitch bend, aftertouch, clock and SysEx produce no event.
  const Case cases[] = {
      {{0x90, 60, 100}, R"({"channel":0,"note":60,"timestamp":0.0,"type":"noteon","velocity":100})"},
      {{0x9F, 60, 0}, R"({"channel":15,"note":60,"timestamp":0.0,"type":"noteoff","velocity":0})"},
      {{0x83, 61, 64}, R"({"channel":3,"note":61,"timestamp":0.0,"type":"noteoff","velocity":64})"},
      {{0x90, 0xBC, 0xFF}, R"({"channel":0,"note":60,"timestamp":0.0,"type":"noteon","velocity":127})"},
      {{0xB0, 7, 100}, nullptr},
      {{0x90, 60}, nullptr},
      {{0xE0, 0, 64}, nullptr},
      {{0xA0, 60, 10}, nullptr},
      {{0xF8}, nullptr},
      {{0xF0, 0x7E, 0x7F, 0xF7}, nullptr},
  };
  for (const auto& c : cases) {
    Rig rig;
    emit_midi_message(rig.app, c.bytes.data(), c.bytes.size());
    if (c.json == nullptr) {
      // The status byte is cast to int so a failure prints it as a number rather than as a
      // character.
      EXPECT_TRUE(rig.events.empty()) << int(c.bytes[0]);
    } else {
      ASSERT_EQ(rig.events.size(), 1u);
      EXPECT_EQ(rig.events[0].first, "midi-message");
      EXPECT_EQ(rig.events[0].second, c.json);
    }
  }
  // Direct to_json output keeps its own field order (type, note, velocity, channel, timestamp),
  // unlike the sorted payload that the emitter records.
  auto m = parse_midi_message(std::vector<std::uint8_t>{0x92, 64, 90}.data(), 3);
  ASSERT_TRUE(m);
  EXPECT_EQ(to_json(*m).dump(), R"({"type":"noteon","note":64,"velocity":90,"channel":2,"timestamp":0.0})");
}

TEST(MidiConnect, GuessesThePianoForOutput) {
  struct Case {
    std::vector<FakePort> ports;
    FakePort input;
    std::optional<std::string> output;
  };
  const FakePort kUpright{"USB Upright", "Grand PIANO Port", 32, 0, false, true};
  const FakePort kPianoThrough{"Piano Through", "Piano Through 1", 33, 0, false, true};
  // Case three shows the expected rules: "Piano Through" names a piano but is passed over like the
  // through port, and "Grand PIANO Port" matches despite its upper case, so the upright is chosen.
  const Case cases[] = {
      // An instrument that is both: its own port, even with another piano present.
      {{kThrough, kUpright, kPiano}, kPiano, id_of(kPiano)},
      // A keyboard without an output: the first port whose id names a piano.
      {{kThrough, kPiano, kKeyboard}, kKeyboard, id_of(kPiano)},
      {{kPianoThrough, kUpright, kKeyboard}, kKeyboard, id_of(kUpright)},
      // Only the through port: no output.
      {{kThrough, kKeyboard}, kKeyboard, std::nullopt},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.seq->ports = c.ports;
    auto r = midi_connect(rig.state, rig.app, id_of(c.input), std::nullopt);
    ASSERT_TRUE(r) << r.error();
    std::lock_guard lock(rig.state.mutex);
    EXPECT_EQ(rig.state.connections.inputId, id_of(c.input));
    EXPECT_EQ(rig.state.connections.outputId, c.output);
    EXPECT_EQ(rig.state.connections.output != nullptr, c.output.has_value());
    EXPECT_EQ(rig.seq->input_port_name, "keyloft-in");
    if (c.output) {
      EXPECT_EQ(rig.seq->output_dest, *c.output);
      EXPECT_EQ(rig.seq->output_port_name, "keyloft-out");
      // The output client is opened last, after the guess has been made.
      EXPECT_EQ(rig.seq->opened.back(), "keyloft output");
    }
    // A separate client, "keyloft prefer out", is always opened first to inspect ports for the
    // guess.
    EXPECT_EQ(rig.seq->opened.front(), "keyloft prefer out");
    EXPECT_EQ(rig.seq->live_clients, c.output ? 2 : 1);  // the guessing client is closed
  }
  // With only the through port present no output is guessed, so a later send fails as unconnected.
  Rig rig;
  rig.seq->ports = {kThrough, kKeyboard};
  ASSERT_TRUE(midi_connect(rig.state, rig.app, id_of(kKeyboard), std::nullopt));
  EXPECT_EQ(midi_send(rig.state, 0x90, 60, 100).error(), "MIDI output not connected");
}

TEST(MidiConnect, FailuresLeaveNothingConnected) {
  struct Case {
    const char* name;
    void (*setup)(FakeSequencer&);
    std::string input;
    std::optional<std::string> output;
    std::string error;
  };
  // In "output is only a source", kKeyboard exists but is no destination, so it counts as not
  // found. In "output client refused", output is left unset and the guess picks kPiano; opening
  // "keyloft output" then fails, so the error is the initialization message rather than a port
  // error.
  const Case cases[] = {
      {"no such input", [](FakeSequencer&) {}, "Nope 1:0", std::nullopt, "MIDI input port not found: Nope 1:0"},
      {"input fails", [](FakeSequencer& s) { s.input_error = "could not create ALSA input subscription"; },
       id_of(kKeyboard), std::nullopt, "MIDI input connect failed: could not create ALSA input subscription"},
      {"no such output", [](FakeSequencer&) {}, id_of(kKeyboard), std::string("Gone:Gone 99:0"),
       "MIDI output port not found: Gone:Gone 99:0"},
      {"output is only a source", [](FakeSequencer&) {}, id_of(kPiano), id_of(kKeyboard),
       "MIDI output port not found: " + id_of(kKeyboard)},
      {"output fails", [](FakeSequencer& s) { s.output_error = "could not create ALSA output port"; }, id_of(kKeyboard),
       id_of(kPiano), "MIDI output connect failed: could not create ALSA output port"},
      {"output client refused", [](FakeSequencer& s) { s.refuse_clients = {"keyloft output"}; }, id_of(kKeyboard),
       std::nullopt, "MIDI support could not be initialized"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.seq->ports = {kPiano, kKeyboard, kThrough};
    // A working connection first: a failed connect must take it down too.
    ASSERT_TRUE(midi_connect(rig.state, rig.app, id_of(kPiano), std::nullopt));
    // Failures are armed only after the first connect succeeds, so they affect the second connect
    // alone.
    c.setup(*rig.seq);
    auto r = midi_connect(rig.state, rig.app, c.input, c.output);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    EXPECT_TRUE(rig.nothing_connected()) << c.name;
  }
}

TEST(MidiConnect, InputMessagesBecomeEventsUntilDisconnect) {
  Rig rig;
  rig.seq->ports = {kPiano};
  ASSERT_TRUE(midi_connect(rig.state, rig.app, id_of(kPiano), std::nullopt));
  // Messages are delivered from a separate thread, as the real reader would, which exercises the
  // emitter's locking.
  std::thread reader([&] {
    rig.seq->deliver({0x90, 60, 100});
    rig.seq->deliver({0xB0, 64, 127});
    rig.seq->deliver({0x80, 60, 0});
  });
  // Joining before reading events makes the reader's writes visible to the checks that follow.
  reader.join();
  // The control change is dropped, and 0x80 becomes a noteoff carrying its velocity of 0.
  ASSERT_EQ(rig.events.size(), 2u);
  EXPECT_EQ(rig.events[0].second, R"({"channel":0,"note":60,"timestamp":0.0,"type":"noteon","velocity":100})");
  EXPECT_EQ(rig.events[1].second, R"({"channel":0,"note":60,"timestamp":0.0,"type":"noteoff","velocity":0})");

  midi_disconnect(rig.state);
  EXPECT_TRUE(rig.nothing_connected());
  // After disconnect the fake has no open input to deliver to, so deliver reports false.
  EXPECT_FALSE(rig.seq->deliver({0x90, 61, 100}));
  midi_disconnect(rig.state);  // twice is fine
}

TEST(MidiSend, BytesAndFailures) {
  Rig rig;
  rig.seq->ports = {kPiano};
  // Sending before any connect fails without reaching the fake.
  EXPECT_EQ(midi_send(rig.state, 0x90, 60, 100).error(), "MIDI output not connected");
  ASSERT_TRUE(midi_connect(rig.state, rig.app, id_of(kPiano), std::nullopt));
  // Data bytes are masked to seven bits, so 200 becomes 72 and 255 becomes 127.
  ASSERT_TRUE(midi_send(rig.state, 0x90, 200, 255));
  // A missing second data byte produces a two-byte message, as a program change needs.
  ASSERT_TRUE(midi_send(rig.state, 0xC0, 5, std::nullopt));
  ASSERT_TRUE(midi_send(rig.state, 0xB0, 7, 0));
  ASSERT_TRUE(midi_send(rig.state, 0x05, 1, 2));  // the status byte goes out as given
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(rig.seq->sent, (std::vector<Bytes>{{0x90, 72, 127}, {0xC0, 5}, {0xB0, 7, 0}, {0x05, 1, 2}}));

  // An error from the fake's send comes back prefixed with "MIDI send failed: ".
  rig.seq->send_error = "could not send encoded ALSA message";
  EXPECT_EQ(midi_send(rig.state, 0x90, 60, 100).error(), "MIDI send failed: could not send encoded ALSA message");
}
