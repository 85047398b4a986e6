/*
 * Starts a private dbus-daemon from a generated config in a fresh temporary directory, points
 * DBUS_SYSTEM_BUS_ADDRESS at it, and, unless told not to, forks the Python fake BlueZ onto that
 * bus. Tests talk to the fake one JSON line at a time over two pipes: cmd writes a request, and
 * read_line collects the fake's stdout in buffer_ until it finds a newline. restart replaces only
 * the fake. The destructor stops the fake, then the daemon, then deletes the directory.
 */
#include "fake_bluez.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace keyloft::ble::testing {

namespace {

// Sends SIGTERM, then checks up to 100 times, 20 ms apart (about 2 s), whether the child has
// exited. If it is still alive, SIGKILL and a blocking waitpid reap it. A pid of zero or below
// means nothing was started.
void stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

FakeBluez::FakeBluez(Options options) {
  char tmpl[] = "/tmp/kl-ble-bus-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, giving each harness its own directory for the socket and
  // config.
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string socket = dir_ + "/bus";
  address_ = "unix:path=" + socket;
  {
    std::ofstream config(dir_ + "/bus.conf");
    // The config makes a session-type bus on the private socket with EXTERNAL authentication, and
    // allows any sending, name owning and eavesdropping, so the fake may claim "org.bluez".
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>"
           << address_
           << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
              "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
              "</policy></busconfig>\n";
  }
  const std::string config_arg = "--config-file=" + dir_ + "/bus.conf";
  // The child execs dbus-daemon in the foreground. If exec fails, _exit(127) keeps the child from
  // running the parent's code.
  daemon_ = ::fork();
  if (daemon_ == 0) {
    ::execlp("dbus-daemon", "dbus-daemon", config_arg.c_str(), "--nofork", "--nopidfile", nullptr);
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The socket file appearing shows the daemon is listening. Up to 5 s is allowed.
  while (!std::filesystem::exists(socket)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("dbus-daemon did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  if (options.bluez) start_fake(options);
}

void FakeBluez::start_fake(const Options& options) {
  int in[2], out[2];
  // O_CLOEXEC keeps these pipe ends out of exec'd programs. The dup2 copies onto 0 and 1 do not
  // carry the flag, so the fake keeps its stdin and stdout.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{"/usr/bin/python3", KL_FAKE_BLUEZ, address_};
  if (!options.adapter) args.push_back("--no-adapter");
  if (!options.powered) args.push_back("--powered-off");
  args.push_back("--adapter=" + options.adapter_name);
  fake_ = ::fork();
  if (fake_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  to_fake_ = in[1];
  from_fake_ = out[0];
  // The fake prints "ready" once it is up. Up to 15 s is allowed.
  if (read_line(15000) != "ready") throw std::runtime_error("fake BlueZ did not start");
}

void FakeBluez::stop_fake() {
  if (to_fake_ >= 0) ::close(to_fake_);
  if (from_fake_ >= 0) ::close(from_fake_);
  to_fake_ = from_fake_ = -1;
  // Clearing the buffer keeps a partial line from the old fake out of the next one's answers.
  buffer_.clear();
  stop(fake_);
  fake_ = -1;
}

void FakeBluez::restart(Options options) {
  stop_fake();
  if (options.bluez) start_fake(options);
}

FakeBluez::~FakeBluez() {
  stop_fake();
  stop(daemon_);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeBluez::read_line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A complete line already buffered is returned before reading more. Bytes after the newline
    // stay for the next call.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error("fake BlueZ did not answer in time");
    pollfd p{from_fake_, POLLIN, 0};
    // A poll that times out or is interrupted loops back, where the deadline check throws.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = ::read(from_fake_, chunk, sizeof chunk);
    // read returning 0 means the fake closed its stdout.
    if (n <= 0) throw std::runtime_error("fake BlueZ ended");
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

nlohmann::json FakeBluez::cmd(nlohmann::json request) {
  const std::string line = request.dump() + "\n";
  // A short write is treated as the fake being gone.
  if (::write(to_fake_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("fake BlueZ gone");
  auto answer = nlohmann::json::parse(read_line(5000));
  // An answer with an "error" key becomes an exception, so a test fails at the command that caused
  // it.
  if (answer.contains("error")) throw std::runtime_error("fake BlueZ: " + answer["error"].get<std::string>());
  return answer;
}

std::vector<std::string> FakeBluez::log() { return cmd({{"op", "log"}})["log"].get<std::vector<std::string>>(); }

std::vector<std::string> FakeBluez::calls(const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& line : log()) {
    // rfind(prefix, 0) only matches at position 0, which makes it a starts-with test.
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace keyloft::ble::testing
