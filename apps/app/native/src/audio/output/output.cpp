/*
 * Connects the shared synthesizer to whatever OutputHost it is given. list_output_devices turns
 * the host's PCM list into entries with "alsa:" ids. open_output_stream picks a device, rate and
 * format, sets the engine's sample rate, then builds and starts a stream whose callback renders
 * under the engine lock. Each callback owns a RenderContext: render fills its scratch buffer with
 * whole frames, and the format writers convert from there into the device buffer. Errors before
 * start come back as Err texts from errors.hpp; errors after start only set the flag that
 * AudioOutput exposes.
 */
#include "audio/output/output.hpp"

#include "audio/output/errors.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "lib/diagnostics.hpp"

namespace keyloft::audio {

namespace {

void diagnostic(const std::string& line) { diagnostic_line("[alsa] " + line); }

// Prefers 48000, then 44100, when the rate lies inside the device's range. For example,
// 8000..44100 gives 44100, and 96000..192000 falls through to max_rate, 192000.
std::uint32_t choose_rate(const DefaultOutputConfig& config) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    if (config.min_rate <= rate && rate <= config.max_rate) return rate;
  }
  return config.max_rate;
}

// Renders whole frames into the scratch buffer; returns how many samples.
std::size_t render(RenderContext& ctx, std::size_t len) {
  // The callback thread belongs to the device layer; set it up on first use.
  thread_local bool ftz_on = false;
  if (!ftz_on) {
    enable_flush_to_zero();
    ftz_on = true;
  }
  // A channel count of zero is treated as 1 so the modulo cannot divide by zero. The count drops
  // any trailing partial frame: len 1001 with 2 channels renders 1000 samples, and the last device
  // sample is not written.
  const std::size_t channels = std::max<std::size_t>(ctx.channels, 1);
  const std::size_t count = len - len % channels;
  // The scratch buffer only grows, so once the largest callback size has been seen, later
  // callbacks do not allocate.
  if (ctx.scratch.size() < count) ctx.scratch.resize(count, 0.0f);
  {
    // The engine lock covers only the rendering. Format conversion happens after it is released,
    // so the sound worker's commands wait as little as possible.
    std::lock_guard guard(ctx.engine->lock);
    ctx.engine->engine.render_frames(ctx.scratch.data(), count, channels);
  }
  return count;
}

}  // namespace

nlohmann::ordered_json to_json(const AudioOutputDevice& device) {
  nlohmann::ordered_json j;
  j["id"] = device.id;
  j["name"] = device.name;
  j["isDefault"] = device.isDefault;
  return j;
}

Result<std::vector<AudioOutputDevice>> list_output_devices(OutputHost& host) {
  auto devices = host.output_devices();
  if (!devices) return Err{std::string(errors::kListDevicesFailed) + devices.error()};
  std::vector<AudioOutputDevice> list;
  for (const auto& d : *devices) {
    // ALSA's "null" plays nothing ("Discard all samples (playback) or ..."): no one picks it
    // to hear the piano. A stored choice of it still opens (open_output_stream asks the host).
    if (d.name == kNullDeviceName) continue;
    AudioOutputDevice item{"alsa:" + d.name, d.description, false};
    // Only the entry whose PCM name is "default" is marked as the default.
    item.isDefault = item.id == kDefaultDeviceId;
    list.push_back(std::move(item));
  }
  return Result<std::vector<AudioOutputDevice>>(std::move(list));
}

std::int16_t sample_to_i16(float x) {
  // Scales to the 16-bit range and clamps. 1.0 gives 32768, which is clamped to 32767, and -1.0
  // gives -32768. The cast truncates toward zero.
  const float v = std::min(std::max(x * 32768.0f, -32768.0f), 32767.0f);
  return static_cast<std::int16_t>(v);
}

std::uint16_t sample_to_u16(float x) {
  // Flipping the top bit turns two's complement into offset binary: 0.0 maps to 0x8000, -1.0 to 0
  // and 1.0 to 0xFFFF.
  return static_cast<std::uint16_t>(static_cast<std::uint16_t>(sample_to_i16(x)) ^ 0x8000u);
}

void write_output_f32(RenderContext& ctx, float* out, std::size_t len) {
  const std::size_t count = render(ctx, len);
  // Only `count` samples are copied; a trailing partial frame in `out` is left as it was.
  std::copy_n(ctx.scratch.data(), count, out);
}

void write_output_i16(RenderContext& ctx, std::int16_t* out, std::size_t len) {
  const std::size_t count = render(ctx, len);
  for (std::size_t i = 0; i < count; ++i) out[i] = sample_to_i16(ctx.scratch[i]);
}

void write_output_u16(RenderContext& ctx, std::uint16_t* out, std::size_t len) {
  const std::size_t count = render(ctx, len);
  for (std::size_t i = 0; i < count; ++i) out[i] = sample_to_u16(ctx.scratch[i]);
}

Result<std::unique_ptr<AudioOutput>> open_output_stream(OutputHost& host, const std::shared_ptr<SharedEngine>& engine,
                                                        const std::optional<std::string>& preferred_id) {
  using R = Result<std::unique_ptr<AudioOutput>>;
  try {
    std::string device = "default";
    // A preferred id is used only if it starts with "alsa:" and the host still lists that exact
    // PCM name. This host list still includes "null", so "alsa:null" opens. Otherwise the default
    // device is used and a diagnostic says so.
    if (preferred_id) {
      bool found = false;
      const auto colon = preferred_id->find(':');
      if (colon != std::string::npos && preferred_id->compare(0, colon, "alsa") == 0) {
        const std::string wanted = preferred_id->substr(colon + 1);
        auto devices = host.output_devices();
        if (devices) {
          found = std::any_of(devices->begin(), devices->end(), [&](const auto& d) { return d.name == wanted; });
        }
        if (found) device = wanted;
      }
      if (!found) diagnostic("preferred output device " + *preferred_id + " not found; using the default device");
    }

    auto config = host.default_output_config(device);
    if (!config) return Err{std::string(errors::kDefaultConfigFailed) + config.error()};
    const StreamConfig stream_config{config->format, config->channels, choose_rate(*config)};

    {
      // The rate is set before the stream exists, so the first callback already renders at the
      // device's rate.
      std::lock_guard guard(engine->lock);
      engine->engine.set_sample_rate(stream_config.rate);
    }

    // The flag is shared by the error callback, which may run on the device layer's thread, and
    // the returned AudioOutput, so it lives as long as either of them.
    auto failed = std::make_shared<std::atomic<bool>>(false);
    auto on_error = [failed](const std::string& error) {
      failed->store(true);
      diagnostic("output stream error: " + error);
    };
    auto ctx = std::make_shared<RenderContext>();
    ctx->engine = engine;
    ctx->channels = std::max<std::uint16_t>(stream_config.channels, 1);

    DataCallback data;
    switch (stream_config.format) {
      case SampleFormat::F32:
        // Each callback keeps its own copy of the ctx pointer, so the context and the engine stay
        // alive as long as the stream holds the callback.
        data = [ctx](void* out, std::size_t len) { write_output_f32(*ctx, static_cast<float*>(out), len); };
        break;
      case SampleFormat::I16:
        data = [ctx](void* out, std::size_t len) { write_output_i16(*ctx, static_cast<std::int16_t*>(out), len); };
        break;
      case SampleFormat::U16:
        data = [ctx](void* out, std::size_t len) { write_output_u16(*ctx, static_cast<std::uint16_t*>(out), len); };
        break;
      case SampleFormat::Other:
        // An unusable format fails before any stream is built. The name shown is the one
        // default_output_config found on the device.
        return Err{std::string(errors::kUnsupportedFormat) + config->format_name};
    }

    auto stream = host.build_output_stream(device, stream_config, std::move(data), on_error);
    if (!stream) return Err{std::string(errors::kBuildStreamFailed) + stream.error()};
    diagnostic("output stream: host alsa, device " + device + ", " + std::to_string(stream_config.rate) + " Hz, " +
               std::to_string(stream_config.channels) + " channels, " + config->format_name + ", buffer " +
               std::to_string((*stream)->buffer_frames()) + " frames");
    auto started = (*stream)->start();
    if (!started) return Err{std::string(errors::kStartStreamFailed) + started.error()};
    return R(std::make_unique<AudioOutput>(std::move(*stream), std::move(failed)));
  } catch (const std::exception& e) {
    return Err{std::string(errors::kFatalStart) + ": " + e.what()};
  } catch (...) {
    return Err{std::string(errors::kFatalStart)};
  }
}

}  // namespace keyloft::audio
