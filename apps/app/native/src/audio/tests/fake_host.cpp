/*
 * Implements the scripted device layer: every query first waits out the delay the test set, then
 * returns either the error the test set or the configured data, and build_output_stream records
 * each attempt. A built stream joins the host's live list only when start succeeds, and it leaves
 * that list in its destructor, so pump and fail_stream act on the newest started stream that still
 * exists. Every piece of host state is read and written under the host's mutex.
 */
#include "audio/tests/fake_host.hpp"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace keyloft::audio::testing {

struct FakeHost::Stream final : OutputStream {
  Stream(FakeHost* host, DataCallback data, ErrorCallback error)
      : host(host), data(std::move(data)), error(std::move(error)) {}
  // The stream keeps a raw pointer to its host and locks the host's mutex here, so the host must
  // outlive every stream it built.
  ~Stream() override {
    std::lock_guard lock(host->mutex);
    host->live_.erase(std::remove(host->live_.begin(), host->live_.end(), this), host->live_.end());
  }
  Status start() override {
    std::lock_guard lock(host->mutex);
    // When start_error is set, start fails, and the stream is never started and never joins live_.
    if (host->start_error) return Err{*host->start_error};
    started = true;
    host->live_.push_back(this);
    return Status{};
  }
  std::size_t buffer_frames() const override { return 512; }

  FakeHost* host;
  DataCallback data;
  ErrorCallback error;
  bool started = false;
};

Result<std::vector<OutputDeviceInfo>> FakeHost::output_devices() {
  // The delay is copied under the lock but slept without it, so the test can change settings or
  // query the host while a listing waits.
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex);
    delay = list_delay;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex);
  if (list_error) return Err{*list_error};
  return Result<std::vector<OutputDeviceInfo>>(devices);
}

Result<DefaultOutputConfig> FakeHost::default_output_config(const std::string&) {
  std::chrono::milliseconds delay;
  {
    std::lock_guard lock(mutex);
    delay = open_delay;
  }
  std::this_thread::sleep_for(delay);
  std::lock_guard lock(mutex);
  if (config_error) return Err{*config_error};
  return Result<DefaultOutputConfig>(config);
}

Result<std::unique_ptr<OutputStream>> FakeHost::build_output_stream(const std::string& device,
                                                                    const StreamConfig& stream_config,
                                                                    DataCallback data, ErrorCallback error) {
  std::lock_guard lock(mutex);
  // A throw happens before builds_ is counted, whereas a build_error below still counts the build
  // and records its device and config.
  if (throw_on_build) throw std::runtime_error("device layer crashed");
  ++builds_;
  last_device_ = device;
  last_config_ = stream_config;
  if (build_error) return Err{*build_error};
  return Result<std::unique_ptr<OutputStream>>(std::make_unique<Stream>(this, std::move(data), std::move(error)));
}

int FakeHost::builds() {
  std::lock_guard lock(mutex);
  return builds_;
}

int FakeHost::live_streams() {
  std::lock_guard lock(mutex);
  return static_cast<int>(live_.size());
}

std::string FakeHost::last_device() {
  std::lock_guard lock(mutex);
  return last_device_;
}

StreamConfig FakeHost::last_config() {
  std::lock_guard lock(mutex);
  return last_config_;
}

std::vector<float> FakeHost::pump(std::size_t samples) {
  std::lock_guard lock(mutex);
  if (live_.empty()) return {};
  std::vector<float> out(samples, -7.0f);
  // The stream's data callback runs with the host mutex held, on a buffer prefilled with -7 so
  // unwritten samples stay visible.
  live_.back()->data(out.data(), out.size());
  return out;
}

void FakeHost::fail_stream(const std::string& error) {
  std::lock_guard lock(mutex);
  // The error callback also runs with the host mutex held; nothing happens when no stream is live.
  if (!live_.empty()) live_.back()->error(error);
}

}  // namespace keyloft::audio::testing
