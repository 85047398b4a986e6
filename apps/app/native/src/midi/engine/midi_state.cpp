/*
 * Implements the wired MIDI state on the Sequencer interface. Listing merges sources and
 * destinations by id; connecting replaces the connection pair in MidiState; sending writes through
 * the held output. MidiState's mutex is held only while connection fields are read, used or
 * swapped, and clients are opened outside it. Incoming bytes arrive on the reader thread through
 * emit_midi_message, which keeps only note messages. Each operation opens its own short-lived
 * named clients; connect hands its clients over to the connections it keeps.
 */
#include "midi/engine/midi_state.hpp"

#include "midi/engine/errors.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace keyloft::midi {

// Example: ("Piano", "MIDI 1", 24, 0) gives "Piano:MIDI 1 24:0".
std::string format_port_id(const std::string& client_name, const std::string& port_name, int client, int port) {
  return client_name + ":" + port_name + " " + std::to_string(client) + ":" + std::to_string(port);
}

// A null sequencer selects the ALSA implementation; tests pass a fake instead.
MidiState::MidiState(std::shared_ptr<Sequencer> sequencer)
    : sequencer_(sequencer ? std::move(sequencer) : alsa_sequencer()) {}

nlohmann::ordered_json to_json(const MidiPort& port) {
  nlohmann::ordered_json j;
  j["id"] = port.id;
  j["name"] = port.name;
  j["direction"] = port.direction;
  return j;
}

nlohmann::ordered_json to_json(const MidiMessage& message) {
  nlohmann::ordered_json j;
  j["type"] = message.type;
  j["note"] = message.note;
  j["velocity"] = message.velocity;
  j["channel"] = message.channel;
  j["timestamp"] = message.timestamp;
  return j;
}

// Keeps only note-off (0x80–0x8F) and note-on (0x90–0x9F) status bytes followed by at least two
// data bytes; the timestamp stays 0. Example: {0x93, 60, 0} gives noteoff, note 60, channel 3,
// because velocity 0 counts as note-off.
std::optional<MidiMessage> parse_midi_message(const std::uint8_t* bytes, std::size_t len) {
  if (len < 3 || bytes[0] < 0x80 || bytes[0] > 0x9F) return std::nullopt;
  MidiMessage m;
  m.note = bytes[1] & 0x7F;
  m.velocity = bytes[2] & 0x7F;
  m.channel = bytes[0] & 0x0F;
  m.type = (bytes[0] < 0x90 || m.velocity == 0) ? "noteoff" : "noteon";
  return m;
}

// Runs on the input's reader thread once per received message.
void emit_midi_message(const shell::AppHandle& app, const std::uint8_t* bytes, std::size_t len) {
  if (auto m = parse_midi_message(bytes, len)) app.emit(kMidiMessageEvent, to_json(*m));
}

// Destroying the input stops its reader thread; this happens while the mutex is held.
void close_midi_connections(MidiState& state) {
  std::lock_guard lock(state.mutex);
  state.connections.input.reset();
  state.connections.output.reset();
  state.connections.inputId.reset();
  state.connections.outputId.reset();
}

// Both clients are released on return. An id found in both lists becomes one "both" entry, and
// ports whose names could not be read all merge into a single "Unknown" entry. The name is set to
// the id.
Result<std::vector<MidiPort>> midi_list_ports(MidiState& state) {
  using R = Result<std::vector<MidiPort>>;
  auto in = state.sequencer().open_client("keyloft list in");
  if (!in) return Err{kMidiUnavailable};
  auto out = state.sequencer().open_client("keyloft list out");
  if (!out) return Err{kMidiUnavailable};

  struct Marks {
    bool in = false, out = false;
  };
  std::map<std::string, Marks> ports;  // ordered by the id's bytes
  for (const auto& p : (*in)->sources()) ports[p.id].in = true;
  for (const auto& p : (*out)->destinations()) ports[p.id].out = true;

  std::vector<MidiPort> list;
  for (const auto& [id, marks] : ports) {
    list.push_back({id, id, marks.in && marks.out ? "both" : marks.in ? "input" : "output"});
  }
  return R(std::move(list));
}

// Prefers a destination whose id equals the input's id (the same device both ways). Otherwise it
// takes the first id containing "piano" but not "through", ignoring case. Example: "USB Piano:Port
// 1 20:0" matches. nullopt makes midi_connect connect the input alone.
std::optional<std::string> pick_output_port(Sequencer& sequencer, const std::string& input_id) {
  auto client = sequencer.open_client("keyloft prefer out");
  if (!client) return std::nullopt;
  const auto ports = (*client)->destinations();
  for (const auto& p : ports) {
    if (p.id == input_id) return p.id;
  }
  for (const auto& p : ports) {
    std::string lower = p.id;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("piano") != std::string::npos && lower.find("through") == std::string::npos) return p.id;
  }
  return std::nullopt;
}

Status midi_connect(MidiState& state, const shell::AppHandle& app, const std::string& input_id,
                    const std::optional<std::string>& output_id) {
  // Old connections are closed first, so a failed connect leaves nothing connected rather than the
  // previous pair.
  close_midi_connections(state);
  Sequencer& seq = state.sequencer();

  const std::optional<std::string> chosen_output = output_id ? output_id : pick_output_port(seq, input_id);

  auto in_client = seq.open_client("keyloft input");
  if (!in_client) return Err{kMidiUnavailable};
  const auto sources = (*in_client)->sources();
  const auto source = std::find_if(sources.begin(), sources.end(), [&](const SeqPort& p) { return p.id == input_id; });
  if (source == sources.end()) return Err{std::string(errors::kInputNotFound) + input_id};
  // The callback keeps only a pointer to app, so app must outlive the input connection.
  const shell::AppHandle* handle = &app;
  auto input = seq.connect_input(
      std::move(*in_client), *source, "keyloft-in",
      [handle](const std::uint8_t* bytes, std::size_t len) { emit_midi_message(*handle, bytes, len); });
  if (!input) return Err{std::string(errors::kInputConnectFailed) + input.error()};

  // On any failure below the input opened above is closed when it goes out
  // of scope, so nothing stays connected.
  std::unique_ptr<SeqOutput> output;
  if (chosen_output) {
    auto out_client = seq.open_client("keyloft output");
    if (!out_client) return Err{kMidiUnavailable};
    const auto dests = (*out_client)->destinations();
    const auto dest =
        std::find_if(dests.begin(), dests.end(), [&](const SeqPort& p) { return p.id == *chosen_output; });
    if (dest == dests.end()) return Err{std::string(errors::kOutputNotFound) + *chosen_output};
    auto connected = seq.connect_output(std::move(*out_client), *dest, "keyloft-out");
    if (!connected) return Err{std::string(errors::kOutputConnectFailed) + connected.error()};
    output = std::move(*connected);
  }

  // Only this final swap takes the lock; sends made during connecting find no output and fail.
  std::lock_guard lock(state.mutex);
  state.connections.input = std::move(*input);
  state.connections.output = std::move(output);
  state.connections.inputId = input_id;
  state.connections.outputId = chosen_output;
  return Status{};
}

void midi_disconnect(MidiState& state) { close_midi_connections(state); }

// Holding the mutex across send keeps the output alive during the call. Data bytes are masked to 7
// bits, e.g. data1 0xC5 is sent as 0x45.
Status send_midi_message(MidiState& state, std::uint8_t status, std::uint8_t data1, std::optional<std::uint8_t> data2) {
  std::lock_guard lock(state.mutex);
  if (!state.connections.output) return Err{kMidiOutputNotConnected};
  std::uint8_t bytes[3] = {status, static_cast<std::uint8_t>(data1 & 0x7F), 0};
  std::size_t len = 2;
  if (data2) {
    bytes[2] = static_cast<std::uint8_t>(*data2 & 0x7F);
    len = 3;
  }
  auto sent = state.connections.output->send(bytes, len);
  if (!sent) return Err{std::string(errors::kSendFailed) + sent.error()};
  return Status{};
}

Status midi_send(MidiState& state, std::uint8_t status, std::uint8_t data1, std::optional<std::uint8_t> data2) {
  return send_midi_message(state, status, data1, data2);
}

Status midi_all_notes_off(MidiState& state) {
  constexpr std::uint8_t kControlChange = 0xB0, kAllNotesOff = 123;
  std::lock_guard lock(state.mutex);
  if (!state.connections.output) return Status{};
  Status first{};
  for (std::uint8_t channel = 0; channel < 16; ++channel) {
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(kControlChange | channel), kAllNotesOff, 0};
    auto sent = state.connections.output->send(bytes, 3);
    // Keeps only the first error and still tries the remaining channels.
    if (!sent && first) first = Err{std::string(errors::kSendFailed) + sent.error()};
  }
  return first;
}

}  // namespace keyloft::midi
