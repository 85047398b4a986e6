#pragma once
// Wired MIDI ports: the application-wide connections and the four commands.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "midi/engine/sequencer.hpp"
#include "shell/app_handle.hpp"

namespace keyloft::midi {

struct MidiConnections {
  std::unique_ptr<SeqInput> input;
  std::unique_ptr<SeqOutput> output;
  std::optional<std::string> inputId;
  std::optional<std::string> outputId;
};

// One mutex around the connections; created empty at start-up.
class MidiState {
 public:
  explicit MidiState(std::shared_ptr<Sequencer> sequencer = nullptr);
  std::mutex mutex;
  MidiConnections connections;
  Sequencer& sequencer() { return *sequencer_; }

 private:
  std::shared_ptr<Sequencer> sequencer_;
};

struct MidiPort {
  std::string id;
  std::string name;
  std::string direction;  // "input", "output" or "both"
};

struct MidiMessage {
  std::string type;  // "noteon" or "noteoff"
  int note = 0;
  int velocity = 0;
  int channel = 0;
  double timestamp = 0.0;
};

nlohmann::ordered_json to_json(const MidiPort& port);
nlohmann::ordered_json to_json(const MidiMessage& message);

inline constexpr const char* kMidiMessageEvent = "midi-message";
inline constexpr const char* kMidiUnavailable = "MIDI support could not be initialized";
inline constexpr const char* kMidiOutputNotConnected = "MIDI output not connected";

// The note messages that reach the pages; everything else gives nothing.
std::optional<MidiMessage> parse_midi_message(const std::uint8_t* bytes, std::size_t len);
// The input callback: emits "midi-message" for note messages.
void emit_midi_message(const shell::AppHandle& app, const std::uint8_t* bytes, std::size_t len);

void close_midi_connections(MidiState& state);
std::optional<std::string> pick_output_port(Sequencer& sequencer, const std::string& input_id);
Status send_midi_message(MidiState& state, std::uint8_t status, std::uint8_t data1, std::optional<std::uint8_t> data2);

Result<std::vector<MidiPort>> midi_list_ports(MidiState& state);
Status midi_connect(MidiState& state, const shell::AppHandle& app, const std::string& input_id,
                    const std::optional<std::string>& output_id);
void midi_disconnect(MidiState& state);
Status midi_send(MidiState& state, std::uint8_t status, std::uint8_t data1, std::optional<std::uint8_t> data2);
// "All notes off" (controller 123) on all 16 channels of the connected
// output; nothing to do, and no error, without one. The first failed send
// is answered after trying every channel.
Status midi_all_notes_off(MidiState& state);

}  // namespace keyloft::midi
