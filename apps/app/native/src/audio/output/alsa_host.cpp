// The ALSA PCM implementation of the output device layer.

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/output/output_host.hpp"

namespace keyloft::audio {

namespace {

std::string alsa_error(int err) { return snd_strerror(err); }

snd_pcm_format_t to_alsa(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32:
      return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::I16:
      return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::U16:
      return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::Other:
      break;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

std::size_t sample_bytes(SampleFormat f) { return f == SampleFormat::F32 ? 4 : 2; }

// Opens a playback PCM without blocking on a device that another program
// holds, then switches to blocking writes.
int open_playback(snd_pcm_t** pcm, const std::string& device) {
  int err = snd_pcm_open(pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) return err;
  err = snd_pcm_nonblock(*pcm, 0);
  if (err < 0) {
    snd_pcm_close(*pcm);
    *pcm = nullptr;
  }
  return err;
}

class AlsaStream final : public OutputStream {
 public:
  AlsaStream(snd_pcm_t* pcm, StreamConfig config, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer, DataCallback data,
             ErrorCallback error)
      : pcm_(pcm),
        config_(config),
        period_(period),
        buffer_(buffer),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_);
    snd_pcm_close(pcm_);
  }

  std::size_t buffer_frames() const override { return period_; }

  Status start() override {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& e) {
      return Err{e.what()};
    }
    return Status{};
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "audio-out");
    const std::size_t samples = period_ * config_.channels;
    std::vector<unsigned char> buffer(samples * sample_bytes(config_.format));
    const std::size_t frame_bytes = config_.channels * sample_bytes(config_.format);
    // PCMs without a clock ("null", a file) take data as fast as it comes;
    // keep those to real time so that the renderer neither burns a core nor
    // starves the sound worker of the engine lock. A device that makes us
    // wait sets the pace itself, and the reckoning restarts from then, so a
    // card whose clock runs a little fast is never held back.
    using Clock = std::chrono::steady_clock;
    auto epoch = Clock::now();
    std::uint64_t frames_out = 0;
    const auto slack = std::chrono::microseconds(1000000ull * buffer_ / config_.rate);
    while (!stop_.load()) {
      const auto due = epoch + std::chrono::microseconds(1000000ull * frames_out / config_.rate);
      if (due - Clock::now() > slack) std::this_thread::sleep_until(due - slack);
      data_(buffer.data(), samples);
      snd_pcm_uframes_t done = 0;
      bool paced = false;
      while (done < period_ && !stop_.load()) {
        // Wait with a time limit so that a stalled device cannot keep the
        // stream from being stopped.
        const auto before = Clock::now();
        int ready = snd_pcm_wait(pcm_, 200);
        paced = paced || Clock::now() - before > std::chrono::microseconds(500);
        if (ready == 0) continue;
        snd_pcm_sframes_t written =
            ready < 0 ? ready : snd_pcm_writei(pcm_, buffer.data() + done * frame_bytes, period_ - done);
        if (written == -EAGAIN) continue;
        if (written < 0) {
          const int recovered = snd_pcm_recover(pcm_, static_cast<int>(written), 1);
          if (recovered < 0) {
            error_(alsa_error(static_cast<int>(written)));
            return;
          }
          paced = true;
          continue;
        }
        done += static_cast<snd_pcm_uframes_t>(written);
      }
      frames_out += done;
      if (paced) {
        epoch = Clock::now();
        frames_out = 0;
      }
    }
  }

  snd_pcm_t* pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  snd_pcm_uframes_t buffer_;
  DataCallback data_;
  ErrorCallback error_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AlsaHost final : public OutputHost {
 public:
  Result<std::vector<OutputDeviceInfo>> output_devices() override {
    using R = Result<std::vector<OutputDeviceInfo>>;
    void** hints = nullptr;
    const int err = snd_device_name_hint(-1, "pcm", &hints);
    if (err < 0) return Err{alsa_error(err)};
    std::vector<OutputDeviceInfo> devices;
    for (void** h = hints; *h != nullptr; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      // No IOID means the device does both directions.
      if (name != nullptr && (ioid == nullptr || std::strcmp(ioid, "Output") == 0)) {
        // The description's lines stay apart: the pages show its first line, the card's name.
        devices.push_back({name, desc != nullptr ? desc : name});
      }
      std::free(name);
      std::free(desc);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return R(std::move(devices));
  }

  Result<DefaultOutputConfig> default_output_config(const std::string& device) override {
    using R = Result<DefaultOutputConfig>;
    snd_pcm_t* pcm = nullptr;
    int err = open_playback(&pcm, device);
    if (err < 0) return Err{alsa_error(err)};
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    err = snd_pcm_hw_params_any(pcm, hw);
    if (err < 0) {
      snd_pcm_close(pcm);
      return Err{alsa_error(err)};
    }
    DefaultOutputConfig config;
    // Formats the renderer can write, best first; otherwise name the first
    // format the device has so that the caller can say which.
    config.format = SampleFormat::Other;
    for (SampleFormat f : {SampleFormat::F32, SampleFormat::I16, SampleFormat::U16}) {
      if (snd_pcm_hw_params_test_format(pcm, hw, to_alsa(f)) == 0) {
        config.format = f;
        break;
      }
    }
    if (config.format == SampleFormat::Other) {
      config.format_name = "unknown";
      for (int f = 0; f <= SND_PCM_FORMAT_LAST; ++f) {
        if (snd_pcm_hw_params_test_format(pcm, hw, static_cast<snd_pcm_format_t>(f)) == 0) {
          config.format_name = snd_pcm_format_name(static_cast<snd_pcm_format_t>(f));
          break;
        }
      }
    } else {
      config.format_name = sample_format_name(config.format);
    }
    unsigned int cmin = 0, cmax = 0, rmin = 0, rmax = 0;
    snd_pcm_hw_params_get_channels_min(hw, &cmin);
    snd_pcm_hw_params_get_channels_max(hw, &cmax);
    int dir = 0;
    snd_pcm_hw_params_get_rate_min(hw, &rmin, &dir);
    snd_pcm_hw_params_get_rate_max(hw, &rmax, &dir);
    snd_pcm_close(pcm);
    config.channels = static_cast<std::uint16_t>(cmin <= 2 && 2 <= cmax ? 2 : std::min(cmin, 64u));
    config.min_rate = rmin;
    config.max_rate = rmax;
    return R(config);
  }

  Result<std::unique_ptr<OutputStream>> build_output_stream(const std::string& device, const StreamConfig& config,
                                                            DataCallback data, ErrorCallback error) override {
    using R = Result<std::unique_ptr<OutputStream>>;
    snd_pcm_t* pcm = nullptr;
    int err = open_playback(&pcm, device);
    if (err < 0) return Err{alsa_error(err)};
    auto fail = [&](int code) {
      snd_pcm_close(pcm);
      return Err{alsa_error(code)};
    };
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    if ((err = snd_pcm_hw_params_any(pcm, hw)) < 0) return fail(err);
    if ((err = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0) return fail(err);
    if ((err = snd_pcm_hw_params_set_format(pcm, hw, to_alsa(config.format))) < 0) return fail(err);
    if ((err = snd_pcm_hw_params_set_channels(pcm, hw, config.channels)) < 0) return fail(err);
    if ((err = snd_pcm_hw_params_set_rate(pcm, hw, config.rate, 0)) < 0) return fail(err);
    // About 10 ms per period and four periods of buffer: low enough latency
    // for playing along, enough slack against scheduling hiccups.
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(config.rate / 100, 64);
    int dir = 0;
    if ((err = snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir)) < 0) return fail(err);
    snd_pcm_uframes_t buffer = period * 4;
    if ((err = snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer)) < 0) return fail(err);
    if ((err = snd_pcm_hw_params(pcm, hw)) < 0) return fail(err);
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    snd_pcm_hw_params_get_buffer_size(hw, &buffer);

    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm, sw)) < 0) return fail(err);
    if ((err = snd_pcm_sw_params_set_start_threshold(pcm, sw, buffer - period)) < 0) return fail(err);
    if ((err = snd_pcm_sw_params_set_avail_min(pcm, sw, period)) < 0) return fail(err);
    if ((err = snd_pcm_sw_params(pcm, sw)) < 0) return fail(err);
    if ((err = snd_pcm_prepare(pcm)) < 0) return fail(err);
    return R(std::make_unique<AlsaStream>(pcm, config, period, buffer, std::move(data), std::move(error)));
  }
};

}  // namespace

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return "f32";
    case SampleFormat::I16:
      return "i16";
    case SampleFormat::U16:
      return "u16";
    case SampleFormat::Other:
      break;
  }
  return "unknown";
}

std::shared_ptr<OutputHost> alsa_output_host() { return std::make_shared<AlsaHost>(); }

}  // namespace keyloft::audio
