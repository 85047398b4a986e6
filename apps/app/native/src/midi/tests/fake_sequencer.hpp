#pragma once
// A sequencer for tests: ports, failures and incoming messages are set by
// the test; everything opened is counted so leaks show.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "midi/engine/sequencer.hpp"

namespace keyloft::midi::testing {

struct FakePort {
  std::string client_name;
  std::string port_name;
  int client = 0;
  int port = 0;
  bool source = false;       // can send to us
  bool destination = false;  // accepts our messages
  bool unreadable = false;   // its client information cannot be read
};

class FakeSequencer final : public Sequencer {
 public:
  std::vector<FakePort> ports;
  bool available = true;
  std::set<std::string> refuse_clients;  // client names whose open fails
  std::optional<std::string> input_error, output_error, send_error;

  Result<std::shared_ptr<SeqClient>> open_client(const std::string& name) override;
  Result<std::unique_ptr<SeqInput>> connect_input(std::shared_ptr<SeqClient> client, const SeqPort& source,
                                                  const std::string& port_name, InputCallback callback) override;
  Result<std::unique_ptr<SeqOutput>> connect_output(std::shared_ptr<SeqClient> client, const SeqPort& dest,
                                                    const std::string& port_name) override;

  // Delivers a message to the open input, as its reader thread would.
  bool deliver(std::vector<std::uint8_t> bytes);

  std::mutex mutex;
  std::vector<std::string> opened;  // client names, in order
  int live_clients = 0;
  int live_inputs = 0;
  int live_outputs = 0;
  std::string input_source, output_dest, input_port_name, output_port_name;
  std::vector<std::vector<std::uint8_t>> sent;
  InputCallback input_callback;
};

}  // namespace keyloft::midi::testing
