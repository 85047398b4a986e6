#pragma once
// Test support: loopback HTTP(S) servers of our own on 127.0.0.1.
//
//   LoopbackServer server(R"({"routes": {"/a": {"status": 404, "body": "x"}}})");
//   fetch(server.url("/a?q=1"));
//   server.requests();   // what reached the server, oldest first
//
// The scripted server is fake_server.py (its header lists the route options),
// run with python3 and stopped (SIGKILL) when the object goes. Construction
// throws when it does not report its port within 10 s. SilentPort and
// ClosedPort are plain sockets for time-outs and refused connections.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace keyloft::http::testing {

struct LoggedRequest {
  std::string path;
  std::string query;
  std::string target;
  nlohmann::json headers;  // names lower-case
};

class LoopbackServer {
 public:
  struct Options {
    bool tls = false;  // with a fresh self-signed certificate for 127.0.0.1
  };
  explicit LoopbackServer(const std::string& config_json) : LoopbackServer(config_json, Options{}) {}
  LoopbackServer(const std::string& config_json, Options options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with tls), without a final slash.
  std::string base() const;
  std::string url(const std::string& target) const { return base() + target; }
  std::vector<LoggedRequest> requests() const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// A listening socket that accepts connections (through the backlog) and
// never answers.
class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on.
int closed_port();

}  // namespace keyloft::http::testing
