// A page that goes (reload or crashed web process) leaves nothing sounding:
// the bridge's page-gone hook, as start-up installs it, releases the
// synthesizer's voices and sends "all notes off" to the connected instrument.

#include <gtest/gtest.h>

#include <memory>

#include "app/page_gone.hpp"
#include "audio/stream/audio_state.hpp"
#include "audio/tests/fake_host.hpp"
#include "midi/engine/midi_state.hpp"
#include "midi/tests/fake_sequencer.hpp"
#include "shell/bridge.hpp"

using namespace keyloft;

namespace {

// The only instrument the fake sequencer lists. Its names and its two numbers are what
// format_port_id builds the port id from.
const midi::testing::FakePort kPiano{"Digital Piano", "Digital Piano MIDI 1", 24, 0, true, true};

// A real audio worker running on a fake host, and MIDI state over a fake sequencer. Both states
// are managed on the bridge's app before the page-gone hook is installed. The bridge's outgoing
// messages are dropped.
struct Rig {
  std::shared_ptr<audio::testing::FakeHost> host = std::make_shared<audio::testing::FakeHost>();
  std::shared_ptr<audio::SharedEngine> engine = std::make_shared<audio::SharedEngine>();
  std::shared_ptr<midi::testing::FakeSequencer> seq = std::make_shared<midi::testing::FakeSequencer>();
  shell::Bridge bridge{"0123456789abcdefghij", std::make_shared<shell::MainQueue>(),
                       [](std::uint64_t, std::uint32_t, const nlohmann::ordered_json&) {}};
  std::shared_ptr<audio::AudioState> audio;
  std::shared_ptr<midi::MidiState> midi = std::make_shared<midi::MidiState>(seq);

  Rig() {
    auto state = audio::start_audio_worker(host, engine);
    EXPECT_TRUE(state);
    audio = std::make_shared<audio::AudioState>(*state);
    bridge.app().manage(audio);
    bridge.app().manage(midi);
    install_page_gone_silence(bridge);
  }

  // Every command queued before this one has been applied by the worker.
  audio::AudioEngine engine_now() {
    (void)audio::audio_list_output_devices(*audio);
    // The engine is copied under its lock, so the voices are counted after the lock is released.
    std::lock_guard lock(engine->lock);
    return engine->engine;
  }
};

std::size_t sounding(const audio::AudioEngine& e) {
  std::size_t n = 0;
  // A voice counts only while it is active and not yet releasing. A voice fading out in Release no
  // longer counts, so the count after page-gone is 0.
  for (const auto& v : e.voices) n += v.active && v.stage != audio::EnvelopeStage::Release;
  return n;
}

}  // namespace

TEST(PageGone, HeldNotesAreReleasedOnTheSynthesizerAndTheInstrument) {
  Rig rig;
  rig.seq->ports = {kPiano};
  const auto id = midi::format_port_id(kPiano.client_name, kPiano.port_name, kPiano.client, kPiano.port);
  ASSERT_TRUE(midi::midi_connect(*rig.midi, rig.bridge.app(), id, id));
  // The note-on (status 0x90, channel 0) becomes sent[0] on the instrument.
  ASSERT_TRUE(midi::midi_send(*rig.midi, 0x90, 60, 100));
  (void)audio::audio_note_on(*rig.audio, 60, 100);
  (void)audio::audio_note_on(*rig.audio, 64, 100);
  ASSERT_EQ(sounding(rig.engine_now()), 2u);

  rig.bridge.page_gone(1);

  EXPECT_EQ(sounding(rig.engine_now()), 0u);
  std::lock_guard lock(rig.seq->mutex);
  // 17 messages: the note-on and then one message per channel for the 16 MIDI channels.
  ASSERT_EQ(rig.seq->sent.size(), 17u);
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    // Index 1 + ch skips the note-on. Each message is a control change (0xB0 | channel) with
    // controller 123, "all notes off", and value 0.
    EXPECT_EQ(rig.seq->sent[1 + ch], (std::vector<std::uint8_t>{static_cast<std::uint8_t>(0xB0 | ch), 123, 0}));
  }
}

TEST(PageGone, WithoutAnInstrumentOnlyTheSynthesizerIsSilenced) {
  Rig rig;
  (void)audio::audio_note_on(*rig.audio, 69, 127);
  rig.bridge.page_gone(1);
  EXPECT_EQ(sounding(rig.engine_now()), 0u);
  // With no instrument connected, nothing is sent, and all-notes-off still succeeds.
  EXPECT_TRUE(rig.seq->sent.empty());
  EXPECT_TRUE(midi::midi_all_notes_off(*rig.midi));
}

TEST(PageGone, AFailedSendIsAnsweredWithItsText) {
  Rig rig;
  rig.seq->ports = {kPiano};
  const auto id = midi::format_port_id(kPiano.client_name, kPiano.port_name, kPiano.client, kPiano.port);
  ASSERT_TRUE(midi::midi_connect(*rig.midi, rig.bridge.app(), id, id));
  rig.seq->send_error = "device gone";
  auto result = midi::midi_all_notes_off(*rig.midi);
  ASSERT_FALSE(result);
  // The sequencer's error text is answered after the "MIDI send failed: " prefix.
  EXPECT_EQ(result.error(), "MIDI send failed: device gone");
}
