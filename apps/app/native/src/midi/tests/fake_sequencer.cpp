/*
 * A test double for Sequencer whose port list, availability and failures come from fields on
 * FakeSequencer. Clients, inputs and outputs count themselves in and out, so tests can check that
 * every connection was released. An input stores its callback on the fake, and deliver invokes it
 * the way the ALSA reader thread would; outputs append each sent message to `sent`. Every access
 * to the fake's fields takes its mutex.
 */
#include "midi/tests/fake_sequencer.hpp"

namespace keyloft::midi::testing {

namespace {

// An unreadable port gets the same "Unknown" id the ALSA client gives, so merging and lookup
// behave alike.
struct Client final : SeqClient {
  Client(FakeSequencer* seq) : seq(seq) {}
  ~Client() override {
    std::lock_guard lock(seq->mutex);
    --seq->live_clients;
  }
  std::vector<SeqPort> list(bool sources) {
    std::vector<SeqPort> out;
    for (const auto& p : seq->ports) {
      if (sources ? !p.source : !p.destination) continue;
      out.push_back(
          {p.unreadable ? "Unknown" : format_port_id(p.client_name, p.port_name, p.client, p.port), p.client, p.port});
    }
    return out;
  }
  std::vector<SeqPort> sources() override { return list(true); }
  std::vector<SeqPort> destinations() override { return list(false); }
  FakeSequencer* seq;
};

struct Input final : SeqInput {
  Input(FakeSequencer* seq, std::shared_ptr<SeqClient> client) : seq(seq), client(std::move(client)) {}
  // Clearing the callback makes later deliver calls return false, which shows the input was
  // closed.
  ~Input() override {
    std::lock_guard lock(seq->mutex);
    --seq->live_inputs;
    seq->input_callback = nullptr;
  }
  FakeSequencer* seq;
  std::shared_ptr<SeqClient> client;
};

struct Output final : SeqOutput {
  Output(FakeSequencer* seq, std::shared_ptr<SeqClient> client) : seq(seq), client(std::move(client)) {}
  ~Output() override {
    std::lock_guard lock(seq->mutex);
    --seq->live_outputs;
  }
  // A set send_error fails every send; otherwise the bytes are recorded as one message.
  Status send(const std::uint8_t* bytes, std::size_t len) override {
    std::lock_guard lock(seq->mutex);
    if (seq->send_error) return Err{*seq->send_error};
    seq->sent.emplace_back(bytes, bytes + len);
    return Status{};
  }
  FakeSequencer* seq;
  std::shared_ptr<SeqClient> client;
};

}  // namespace

// Fails when unavailable or when the name is in refuse_clients, so a test can fail a single step
// of connect by its client name; opened keeps names in call order.
Result<std::shared_ptr<SeqClient>> FakeSequencer::open_client(const std::string& name) {
  std::lock_guard lock(mutex);
  if (!available || refuse_clients.count(name) != 0) {
    return Err{"No such file or directory"};
  }
  opened.push_back(name);
  ++live_clients;
  return Result<std::shared_ptr<SeqClient>>(std::make_shared<Client>(this));
}

Result<std::unique_ptr<SeqInput>> FakeSequencer::connect_input(std::shared_ptr<SeqClient> client, const SeqPort& source,
                                                               const std::string& port_name, InputCallback callback) {
  std::lock_guard lock(mutex);
  if (input_error) return Err{*input_error};
  ++live_inputs;
  input_source = source.id;
  input_port_name = port_name;
  input_callback = std::move(callback);
  return Result<std::unique_ptr<SeqInput>>(std::make_unique<Input>(this, std::move(client)));
}

Result<std::unique_ptr<SeqOutput>> FakeSequencer::connect_output(std::shared_ptr<SeqClient> client, const SeqPort& dest,
                                                                 const std::string& port_name) {
  std::lock_guard lock(mutex);
  if (output_error) return Err{*output_error};
  ++live_outputs;
  output_dest = dest.id;
  output_port_name = port_name;
  return Result<std::unique_ptr<SeqOutput>>(std::make_unique<Output>(this, std::move(client)));
}

// Copies the callback under the lock and calls it after releasing it, so the callback runs without
// the fake's mutex held.
bool FakeSequencer::deliver(std::vector<std::uint8_t> bytes) {
  InputCallback cb;
  {
    std::lock_guard lock(mutex);
    cb = input_callback;
  }
  if (!cb) return false;
  cb(bytes.data(), bytes.size());
  return true;
}

}  // namespace keyloft::midi::testing
