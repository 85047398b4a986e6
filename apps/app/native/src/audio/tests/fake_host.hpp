#pragma once
// A device layer for tests: devices, configurations and failures are set by
// the test; streams render only when the test pumps them.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/output/output_host.hpp"

namespace keyloft::audio::testing {

class FakeHost final : public OutputHost {
 public:
  struct Stream;

  // Set up by the test before use (or under `mutex`).
  std::vector<OutputDeviceInfo> devices{{"default", "Default Audio Device"}, {"hw:CARD=X,DEV=0", "Card X"}};
  std::optional<std::string> list_error, config_error, build_error, start_error;
  bool throw_on_build = false;
  DefaultOutputConfig config{SampleFormat::F32, "f32", 2, 8000, 96000};
  std::chrono::milliseconds open_delay{0};
  std::chrono::milliseconds list_delay{0};

  Result<std::vector<OutputDeviceInfo>> output_devices() override;
  Result<DefaultOutputConfig> default_output_config(const std::string& device) override;
  Result<std::unique_ptr<OutputStream>> build_output_stream(const std::string& device, const StreamConfig& config,
                                                            DataCallback data, ErrorCallback error) override;

  int builds();
  int live_streams();
  std::string last_device();
  StreamConfig last_config();
  // Renders `samples` samples from the newest live stream as f32 (the stream
  // must be f32); empty when none runs.
  std::vector<float> pump(std::size_t samples);
  // The newest live stream reports a device error, as an unplugged card would.
  void fail_stream(const std::string& error);

  std::mutex mutex;

 private:
  friend struct Stream;
  int builds_ = 0;
  std::string last_device_;
  StreamConfig last_config_;
  std::vector<Stream*> live_;
};

}  // namespace keyloft::audio::testing
