#pragma once
// The layer under the wired MIDI ports: named sequencer clients, port
// listing, an input port with a reader thread, an output port with an event
// encoder. The ALSA sequencer implementation is the real one; tests use a
// fake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/result.hpp"

namespace keyloft::midi {

using keyloft::Err;
using keyloft::Result;
using keyloft::Status;

// One port as listed: its id text and its sequencer address.
struct SeqPort {
  std::string id;
  int client = 0;
  int port = 0;
};

// "{client name}:{port name} {client}:{port}".
std::string format_port_id(const std::string& client_name, const std::string& port_name, int client, int port);

// Called on the reader thread once per received message.
using InputCallback = std::function<void(const std::uint8_t* bytes, std::size_t len)>;

// An open input: closing it (destroying) stops the reader thread and removes
// the port and its client.
class SeqInput {
 public:
  virtual ~SeqInput() = default;
};

// An open output: destroying it removes the port, the subscription and the
// encoder.
class SeqOutput {
 public:
  virtual ~SeqOutput() = default;
  // Encodes one message into one event and sends it directly.
  virtual Status send(const std::uint8_t* bytes, std::size_t len) = 0;
};

class SeqClient {
 public:
  virtual ~SeqClient() = default;
  // Ports that can send to us.
  virtual std::vector<SeqPort> sources() = 0;
  // Ports that accept our messages.
  virtual std::vector<SeqPort> destinations() = 0;
};

class Sequencer {
 public:
  virtual ~Sequencer() = default;
  virtual Result<std::shared_ptr<SeqClient>> open_client(const std::string& name) = 0;
  // The connection takes over the client.
  virtual Result<std::unique_ptr<SeqInput>> connect_input(std::shared_ptr<SeqClient> client, const SeqPort& source,
                                                          const std::string& port_name, InputCallback callback) = 0;
  virtual Result<std::unique_ptr<SeqOutput>> connect_output(std::shared_ptr<SeqClient> client, const SeqPort& dest,
                                                            const std::string& port_name) = 0;
};

std::shared_ptr<Sequencer> alsa_sequencer();

}  // namespace keyloft::midi
