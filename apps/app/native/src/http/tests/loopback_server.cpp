/*
 * Runs a Python fake HTTP server as a child process for the client tests. The child gets a route
 * config, and optionally a freshly made self-signed certificate, in a new temporary directory. It
 * prints the port it bound on stdout and logs each request as one JSON line, which requests reads
 * back. SilentPort and closed_port supply loopback ports for the timeout and refused-connection
 * cases. The destructor kills the child and removes the directory.
 */
#include "http/tests/loopback_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace keyloft::http::testing {

namespace fs = std::filesystem;

namespace {

// The process id plus a random number keep concurrent test runs out of each other's directories.
fs::path fresh_dir() {
  std::random_device rd;
  fs::path dir =
      fs::temp_directory_path() / ("keyloft-http-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

void make_certificate(const fs::path& dir) {
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
      " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      (dir / "key.pem").string() + "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
}

// The address is zeroed, so port 0 lets the kernel pick a free port; a listening socket completes
// connections in its backlog even though nothing ever accepts them.
int bound_socket(bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      (listening && ::listen(fd, 16) != 0))
    throw std::runtime_error("cannot bind a loopback socket");
  return fd;
}

int port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string& config_json, Options options) : dir_(fresh_dir()), tls_(options.tls) {
  { std::ofstream(dir_ / "config.json") << config_json; }
  if (tls_) make_certificate(dir_);
  int out[2];
  // The child's stdout is sent into this pipe so the parent can read the "PORT n" line.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = {"python3",  KEYLOFT_HTTP_FAKE_SERVER,
                                   "--config", (dir_ / "config.json").string(),
                                   "--log",    (dir_ / "requests.jsonl").string()};
  if (tls_) {
    args.insert(args.end(), {"--cert", (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string()});
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a test that crashed
    ::dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("python3", argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  // Reads until a newline arrives, giving up when poll waits 30 s with no data or when read
  // reports end of file or an error.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 30'000) > 0) {
    char buf[64];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  // Anything other than a "PORT " line kills and reaps the child, and the text received goes into
  // the exception.
  if (line.rfind("PORT ", 0) != 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the loopback server did not start: " + line);
  }
  // The port number follows the five characters of "PORT ".
  port_ = std::stoi(line.substr(5));
}

// SIGKILL followed by waitpid leaves no zombie; directory removal errors are ignored.
LoopbackServer::~LoopbackServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string LoopbackServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<LoggedRequest> LoopbackServer::requests() const {
  std::vector<LoggedRequest> out;
  std::ifstream in(dir_ / "requests.jsonl");
  // Each line holds one request as a JSON object; lines that fail to parse are skipped.
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;
    out.push_back({j.value("path", ""), j.value("query", ""), j.value("target", ""),
                   j.value("headers", nlohmann::json::object())});
  }
  return out;
}

// Never accepts and never reads, so a client connects but never gets an answer.
SilentPort::SilentPort() : fd_(bound_socket(true)), port_(port_of(fd_)) {}
SilentPort::~SilentPort() { ::close(fd_); }

// Binds a free port, then closes it, so a connection to that port is refused unless something else
// takes it first.
int closed_port() {
  int fd = bound_socket(false);
  int port = port_of(fd);
  ::close(fd);
  return port;
}

}  // namespace keyloft::http::testing
