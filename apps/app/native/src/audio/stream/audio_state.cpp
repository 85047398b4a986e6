/*
 * Runs audio commands one at a time on a detached "piano-audio" thread that alone owns the output
 * stream. Each AudioState handle counts as one sender on the shared AudioQueue. send appends a
 * command while the worker is alive, and the worker pops commands in order, taking the engine lock
 * for note, volume and mute changes. Commands that need an answer carry a promise, and the audio_*
 * functions wait on its future and turn the outcome into an AudioAnswer. When the last handle is
 * gone and the queue is empty, the worker marks itself dead and releases the stream and its engine
 * reference.
 */
#include "audio/stream/audio_state.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "lib/diagnostics.hpp"

namespace keyloft::audio {

namespace {

// Merges the lambdas into one visitor, so std::visit calls the lambda whose parameter matches the
// command's alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// Only the worker thread touches these fields once it starts, so they need no lock of their own.
struct Worker {
  std::shared_ptr<detail::AudioQueue> queue;
  std::shared_ptr<OutputHost> host;
  std::shared_ptr<SharedEngine> engine;
  std::unique_ptr<AudioOutput> stream;
  std::optional<std::string> preferred;
  bool running = false;

  Status open_stream() {
    // The old stream goes first: it may still hold the device open.
    stream.reset();
    // running stays false if the open fails, so no stream is kept and the next Ensure tries again.
    running = false;
    auto opened = open_output_stream(*host, engine, preferred);
    if (!opened) return Err{opened.error()};
    stream = std::move(*opened);
    running = true;
    return Status{};
  }

  void handle(AudioCommand& command) {
    std::visit(Overload{
                   [&](EnsureCmd& c) {
                     // A stream whose device failed after start is reopened;
                     // a healthy one is kept so no sounding note is cut.
                     if (running && stream && !stream->failed()) {
                       c.reply.set_value(Status{});
                       return;
                     }
                     if (stream && stream->failed()) diagnostic_line("[alsa] reopening the failed output stream");
                     c.reply.set_value(open_stream());
                   },
                   [&](ListDevicesCmd& c) { c.reply.set_value(list_output_devices(*host)); },
                   [&](SetDeviceCmd& c) {
                     // The choice is stored even with no stream running, and the next Ensure opens
                     // on it. An empty choice means the default device. If a stream is running, it
                     // is reopened at once, and a failed reopen leaves running false.
                     preferred = c.device;
                     if (!running) {
                       c.reply.set_value(Status{});
                       return;
                     }
                     c.reply.set_value(open_stream());
                   },
                   [&](NoteOnCmd& c) { with_engine([&](AudioEngine& e) { e.note_on(c.note, c.velocity); }); },
                   [&](NoteOffCmd& c) { with_engine([&](AudioEngine& e) { e.note_off(c.note); }); },
                   [&](AllOffCmd&) { with_engine([](AudioEngine& e) { e.release_all_voices(); }); },
                   [&](SetVolumeCmd& c) { with_engine([&](AudioEngine& e) { e.set_volume(c.value); }); },
                   [&](SetMutedCmd& c) { with_engine([&](AudioEngine& e) { e.set_muted(c.muted); }); },
                   [&](BlipCmd&) { with_engine([](AudioEngine& e) { e.start_blip(); }); },
               },
               command);
  }

  template <class F>
  void with_engine(F&& f) {
    std::lock_guard guard(engine->lock);
    f(engine->engine);
  }

  void run() {
    for (;;) {
      std::optional<AudioCommand> command;
      {
        std::unique_lock lock(queue->mutex);
        // The worker wakes on a new item or when the last sender leaves. Even with no senders
        // left, it handles every queued command before the break.
        queue->ready.wait(lock, [&] { return !queue->items.empty() || queue->senders == 0; });
        if (queue->items.empty()) break;
        // The command is taken under the queue lock but handled after the lock is released, so a
        // sender never waits behind a device open.
        command.emplace(std::move(queue->items.front()));
        queue->items.pop_front();
      }
      handle(*command);
    }
    {
      std::lock_guard lock(queue->mutex);
      // From here on, send returns kWorkerStopped instead of queueing.
      queue->receiver_alive = false;
      queue->items.clear();
    }
    preferred.reset();
    // The stream goes first, which stops its callback, and only then is the worker's engine
    // reference dropped.
    stream.reset();
    engine.reset();
  }
};

void* worker_main(void* arg) {
  // Takes ownership of the Worker allocated in start_audio_worker and frees it when the thread
  // ends.
  std::unique_ptr<Worker> worker(static_cast<Worker*>(arg));
  pthread_setname_np(pthread_self(), "piano-audio");
  worker->run();
  return nullptr;
}

}  // namespace

AudioState::AudioState(std::shared_ptr<detail::AudioQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex);
  // Each handle adds one sender; the worker keeps running while the count is above zero.
  ++queue_->senders;
}

AudioState::AudioState(const AudioState& other) : AudioState(other.queue_) {}

AudioState& AudioState::operator=(const AudioState& other) {
  // Assigning a handle that uses the same queue changes nothing, which keeps the count balanced.
  if (this != &other && queue_ != other.queue_) {
    release();
    queue_ = other.queue_;
    std::lock_guard lock(queue_->mutex);
    ++queue_->senders;
  }
  return *this;
}

AudioState::~AudioState() { release(); }

void AudioState::release() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  // The last release wakes the worker so it can finish the queue and exit.
  if (--queue_->senders == 0) queue_->ready.notify_all();
}

Status AudioState::send(AudioCommand command) const {
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_alive) {
      queue_->items.push_back(std::move(command));
      queue_->ready.notify_one();
      return Status{};
    }
  }
  return Err{kWorkerStopped};
}

Result<AudioState> start_audio_worker(std::shared_ptr<OutputHost> host, std::shared_ptr<SharedEngine> engine) {
  auto queue = std::make_shared<detail::AudioQueue>();
  // The handle exists before the thread starts, so the worker never sees zero senders at the
  // outset and exit at once. If the spawn fails, this handle's release brings the count back down.
  AudioState state(queue);
  auto* worker = new Worker{queue, host ? std::move(host) : alsa_output_host(), std::move(engine), nullptr, {}, false};
  pthread_t thread;
  const int err = pthread_create(&thread, nullptr, &worker_main, worker);
  if (err != 0) {
    delete worker;
    return Err{std::string("failed to spawn piano-audio thread: ") + std::strerror(err)};
  }
  // Nothing joins the thread; it ends when the sender count reaches zero.
  pthread_detach(thread);
  return Result<AudioState>(state);
}

Result<AudioState> create_audio_state(std::shared_ptr<OutputHost> host) {
  return start_audio_worker(std::move(host), std::make_shared<SharedEngine>());
}

Status send_audio_command(const AudioState& state, AudioCommand command) { return state.send(std::move(command)); }

namespace {

template <class T>
Result<T> wait_reply(std::future<T>& future) {
  try {
    return Result<T>(future.get());
  } catch (const std::future_error&) {
    return Err{kWorkerNoReply};
  }
}

AudioAnswer ok(nlohmann::ordered_json value = nullptr) { return {true, std::move(value), {}}; }
AudioAnswer fail(std::string error) { return {false, nullptr, std::move(error)}; }

}  // namespace

Status ensure_audio_stream(const AudioState& state) {
  EnsureCmd cmd;
  auto future = cmd.reply.get_future();
  if (auto sent = state.send(std::move(cmd)); !sent) return sent;
  auto reply = wait_reply(future);
  if (!reply) return Err{reply.error()};
  return *reply;
}

AudioAnswer audio_ensure(const AudioState& state) {
  auto status = ensure_audio_stream(state);
  return status ? ok(true) : fail(status.error());
}

AudioAnswer audio_blip(const AudioState& state) {
  // Blip and note-on first wait for a stream to be open. The sound command itself is sent without
  // waiting, and a failed send is ignored.
  auto status = ensure_audio_stream(state);
  if (!status) return fail(status.error());
  (void)state.send(BlipCmd{});
  return ok();
}

AudioAnswer audio_note_on(const AudioState& state, std::uint8_t note, std::uint8_t velocity) {
  auto status = ensure_audio_stream(state);
  if (!status) return fail(status.error());
  (void)state.send(NoteOnCmd{note, velocity});
  return ok();
}

AudioAnswer audio_note_off(const AudioState& state, std::uint8_t note) {
  (void)state.send(NoteOffCmd{note});
  return ok();
}

AudioAnswer audio_all_off(const AudioState& state) {
  (void)state.send(AllOffCmd{});
  return ok();
}

AudioAnswer audio_set_volume(const AudioState& state, float volume) {
  (void)state.send(SetVolumeCmd{volume});
  return ok();
}

AudioAnswer audio_set_muted(const AudioState& state, bool muted) {
  (void)state.send(SetMutedCmd{muted});
  return ok();
}

AudioAnswer audio_list_output_devices(const AudioState& state) {
  ListDevicesCmd cmd;
  auto future = cmd.reply.get_future();
  if (auto sent = state.send(std::move(cmd)); !sent) return fail(sent.error());
  auto reply = wait_reply(future);
  if (!reply) return fail(reply.error());
  // There are two layers here: the reply from the future, then the listing's own Result.
  if (!*reply) return fail(reply->error());
  auto list = nlohmann::ordered_json::array();
  for (const auto& d : reply->value()) list.push_back(to_json(d));
  return ok(std::move(list));
}

AudioAnswer audio_set_output_device(const AudioState& state, const std::optional<std::string>& device_id) {
  std::optional<std::string> device;
  if (device_id) {
    // An empty or whitespace-only id becomes no preference, meaning the default device. For
    // example, "  alsa:hw:0 \n" becomes "alsa:hw:0".
    const auto first = device_id->find_first_not_of(" \t\r\n\f\v");
    if (first != std::string::npos) {
      const auto last = device_id->find_last_not_of(" \t\r\n\f\v");
      device = device_id->substr(first, last - first + 1);
    }
  }
  SetDeviceCmd cmd{std::move(device), {}};
  auto future = cmd.reply.get_future();
  if (auto sent = state.send(std::move(cmd)); !sent) return fail(sent.error());
  auto reply = wait_reply(future);
  if (!reply) return fail(reply.error());
  if (!*reply) return fail(reply->error());
  return ok();
}

}  // namespace keyloft::audio
