#pragma once
// The sound worker "piano-audio" and the audio commands. AudioState is the
// sending end of the worker's unbounded command queue; every audio command
// goes through it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/engine/shared_engine.hpp"
#include "audio/output/output.hpp"
#include "audio/output/output_host.hpp"
#include "audio/output/result.hpp"

namespace keyloft::audio {

struct EnsureCmd {
  std::promise<Status> reply;
};
struct ListDevicesCmd {
  std::promise<Result<std::vector<AudioOutputDevice>>> reply;
};
struct SetDeviceCmd {
  std::optional<std::string> device;
  std::promise<Status> reply;
};
struct NoteOnCmd {
  std::uint8_t note;
  std::uint8_t velocity;
};
struct NoteOffCmd {
  std::uint8_t note;
};
struct AllOffCmd {};
struct SetVolumeCmd {
  float value;
};
struct SetMutedCmd {
  bool muted;
};
struct BlipCmd {};

using AudioCommand = std::variant<EnsureCmd, ListDevicesCmd, SetDeviceCmd, NoteOnCmd, NoteOffCmd, AllOffCmd,
                                  SetVolumeCmd, SetMutedCmd, BlipCmd>;

namespace detail {
struct AudioQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<AudioCommand> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

inline constexpr const char* kWorkerStopped = "Audio worker thread stopped";
inline constexpr const char* kWorkerNoReply = "Audio worker did not reply";

// Copyable sending end. The worker ends when the last copy is gone.
class AudioState {
 public:
  AudioState(const AudioState& other);
  AudioState& operator=(const AudioState& other);
  ~AudioState();

  // Puts a command on the queue without waiting.
  Status send(AudioCommand command) const;

 private:
  friend Result<AudioState> start_audio_worker(std::shared_ptr<OutputHost>, std::shared_ptr<SharedEngine>);
  explicit AudioState(std::shared_ptr<detail::AudioQueue> queue);
  void release();
  std::shared_ptr<detail::AudioQueue> queue_;
};

// Creates the queue and a default engine and starts the detached worker
// thread on the given device layer (ALSA when none is given). Fails with
// "failed to spawn piano-audio thread: ..." when the thread cannot start.
Result<AudioState> create_audio_state(std::shared_ptr<OutputHost> host = nullptr);
// The same with an engine the caller keeps a reference to.
Result<AudioState> start_audio_worker(std::shared_ptr<OutputHost> host, std::shared_ptr<SharedEngine> engine);

Status send_audio_command(const AudioState& state, AudioCommand command);
Status ensure_audio_stream(const AudioState& state);

// The commands; each answers its JSON result or its error text.
struct AudioAnswer {
  bool ok = true;
  nlohmann::ordered_json value;
  std::string error;
};

AudioAnswer audio_ensure(const AudioState& state);
AudioAnswer audio_blip(const AudioState& state);
AudioAnswer audio_note_on(const AudioState& state, std::uint8_t note, std::uint8_t velocity);
AudioAnswer audio_note_off(const AudioState& state, std::uint8_t note);
AudioAnswer audio_all_off(const AudioState& state);
AudioAnswer audio_set_volume(const AudioState& state, float volume);
AudioAnswer audio_set_muted(const AudioState& state, bool muted);
AudioAnswer audio_list_output_devices(const AudioState& state);
AudioAnswer audio_set_output_device(const AudioState& state, const std::optional<std::string>& device_id);

}  // namespace keyloft::audio
