#pragma once
// The device layer under the output stream: enumeration, a device's default
// configuration, and callback-driven streams on the layer's own thread. The
// ALSA implementation is the real one; tests put a fake in its place.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/output/result.hpp"

namespace keyloft::audio {

enum class SampleFormat { F32, I16, U16, Other };

struct OutputDeviceInfo {
  std::string name;         // the ALSA PCM name, e.g. "default" or "hw:CARD=PCH,DEV=0"
  std::string description;  // ALSA's description, its lines kept (the first names the card)
};

struct DefaultOutputConfig {
  SampleFormat format = SampleFormat::F32;
  std::string format_name;  // the library's own name of the format
  std::uint16_t channels = 2;
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
};

struct StreamConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
};

// A built stream; destroying it stops the device.
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual Status start() = 0;
  // Frames per device buffer, for the diagnostic line.
  virtual std::size_t buffer_frames() const = 0;
};

// `samples` points at `len` interleaved samples of the stream's format.
using DataCallback = std::function<void(void* samples, std::size_t len)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  // Devices that can play, in the layer's order.
  virtual Result<std::vector<OutputDeviceInfo>> output_devices() = 0;
  virtual Result<DefaultOutputConfig> default_output_config(const std::string& device) = 0;
  virtual Result<std::unique_ptr<OutputStream>> build_output_stream(const std::string& device,
                                                                    const StreamConfig& config, DataCallback data,
                                                                    ErrorCallback error) = 0;
};

std::shared_ptr<OutputHost> alsa_output_host();

const char* sample_format_name(SampleFormat format);

}  // namespace keyloft::audio
