#pragma once
// Connects the synthesizer to a sound device: device listing, opening a
// stream on the preferred or default device, and the render callbacks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine/shared_engine.hpp"
#include "audio/output/output_host.hpp"
#include "audio/output/result.hpp"

namespace keyloft::audio {

struct AudioOutputDevice {
  std::string id;  // "alsa:" + PCM name
  std::string name;
  bool isDefault = false;
};

nlohmann::ordered_json to_json(const AudioOutputDevice& device);

inline constexpr const char* kDefaultDeviceId = "alsa:default";
// The PCM that discards what it is given; left out of the listing.
inline constexpr std::string_view kNullDeviceName = "null";

Result<std::vector<AudioOutputDevice>> list_output_devices(OutputHost& host);

// What a stream callback owns: the scratch buffer the engine renders into.
struct RenderContext {
  std::shared_ptr<SharedEngine> engine;
  std::size_t channels = 1;
  std::vector<float> scratch;
};

void write_output_f32(RenderContext& ctx, float* out, std::size_t len);
void write_output_i16(RenderContext& ctx, std::int16_t* out, std::size_t len);
void write_output_u16(RenderContext& ctx, std::uint16_t* out, std::size_t len);

std::int16_t sample_to_i16(float x);
std::uint16_t sample_to_u16(float x);

// A started stream. failed() turns true once the device reported an error
// after start; the sound worker then opens a new one on the next ensure.
class AudioOutput {
 public:
  AudioOutput(std::unique_ptr<OutputStream> stream, std::shared_ptr<std::atomic<bool>> failed)
      : failed_(std::move(failed)), stream_(std::move(stream)) {}
  bool failed() const { return failed_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> failed_;
  std::unique_ptr<OutputStream> stream_;
};

Result<std::unique_ptr<AudioOutput>> open_output_stream(OutputHost& host, const std::shared_ptr<SharedEngine>& engine,
                                                        const std::optional<std::string>& preferred_id);

}  // namespace keyloft::audio
