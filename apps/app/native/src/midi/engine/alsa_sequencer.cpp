// The ALSA sequencer implementation of the MIDI port layer.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "midi/engine/sequencer.hpp"

namespace keyloft::midi {

namespace {

// Walks a NUL-terminated string byte by byte, checking each lead byte's pattern and range. It then
// requires that many continuation bytes of the form 10xxxxxx. Example: "\xC3\xA9" passes (extra =
// 1, and 0xA9 & 0xC0 == 0x80). A lone "\xC3" fails because the terminating 0 is not a continuation
// byte, so the scan never reads past the terminator.
bool valid_utf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p != 0) {
    int extra;
    if (*p < 0x80)
      extra = 0;
    else if ((*p & 0xE0) == 0xC0 && *p >= 0xC2)
      extra = 1;
    else if ((*p & 0xF0) == 0xE0)
      extra = 2;
    else if ((*p & 0xF8) == 0xF0 && *p <= 0xF4)
      extra = 3;
    else
      return false;
    // Skip the lead byte; the inner loop consumes exactly `extra` continuation bytes and leaves p
    // on the next lead.
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;
    }
  }
  return true;
}

// Owns one sequencer handle and closes it on destruction. Inputs and outputs hold it through
// shared_ptr, so the handle lives as long as any connection made from this client.
class AlsaClient final : public SeqClient {
 public:
  explicit AlsaClient(snd_seq_t* seq) : seq(seq) {}
  ~AlsaClient() override { snd_seq_close(seq); }

  // All requested capability bits must be present: a source must be readable and accept read
  // subscriptions, a destination writable and accept write subscriptions.
  std::vector<SeqPort> sources() override { return ports(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ); }
  std::vector<SeqPort> destinations() override { return ports(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE); }

  // Public so AlsaInput, AlsaOutput and AlsaSequencer can use the handle directly.
  snd_seq_t* seq;

 private:
  // Any failed lookup, null name or name that is not valid UTF-8 yields "Unknown". Several ports
  // can therefore share that id, and midi_list_ports merges them into one entry.
  std::string port_id(int client, int port) {
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    if (snd_seq_get_any_client_info(seq, client, cinfo) < 0) return "Unknown";
    if (snd_seq_get_any_port_info(seq, client, port, pinfo) < 0) return "Unknown";
    const char* cname = snd_seq_client_info_get_name(cinfo);
    const char* pname = snd_seq_port_info_get_name(pinfo);
    if (cname == nullptr || pname == nullptr || !valid_utf8(cname) || !valid_utf8(pname)) return "Unknown";
    return format_port_id(cname, pname, client, port);
  }

  std::vector<SeqPort> ports(unsigned int caps) {
    std::vector<SeqPort> list;
    snd_seq_client_info_t* cinfo;
    snd_seq_port_info_t* pinfo;
    snd_seq_client_info_alloca(&cinfo);
    snd_seq_port_info_alloca(&pinfo);
    // Client -1 starts the walk before the first client; query_next_client fills cinfo with the
    // next one and fails after the last.
    snd_seq_client_info_set_client(cinfo, -1);
    while (snd_seq_query_next_client(seq, cinfo) >= 0) {
      const int client = snd_seq_client_info_get_client(cinfo);
      // The system client's timer and announce ports are not instruments.
      if (client == SND_SEQ_CLIENT_SYSTEM) continue;
      snd_seq_port_info_set_client(pinfo, client);
      // Port -1 likewise restarts the per-client port walk from the beginning for each client.
      snd_seq_port_info_set_port(pinfo, -1);
      while (snd_seq_query_next_port(seq, pinfo) >= 0) {
        const unsigned int cap = snd_seq_port_info_get_capability(pinfo);
        // Skips ports that lack a required capability or are marked not to be exported.
        if ((cap & caps) != caps || (cap & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
        const int port = snd_seq_port_info_get_port(pinfo);
        list.push_back({port_id(client, port), client, port});
      }
    }
    return list;
  }
};

// Fields start as "absent" values (-1, null, false). The destructor therefore releases only what a
// partly failed connect_input managed to create.
class AlsaInput final : public SeqInput {
 public:
  // The reader blocks in poll, so one byte on the pipe wakes it and makes run return. The thread
  // must be joined before the port, queue and decoder it uses are freed below.
  ~AlsaInput() override {
    if (thread.joinable()) {
      const char stop = 1;
      (void)!write(pipe_fds[1], &stop, 1);
      thread.join();
    }
    if (subscribed) snd_seq_unsubscribe_port(client->seq, sub);
    if (sub != nullptr) snd_seq_port_subscribe_free(sub);
    if (port >= 0) snd_seq_delete_simple_port(client->seq, port);
    if (queue >= 0) snd_seq_free_queue(client->seq, queue);
    if (decoder != nullptr) snd_midi_event_free(decoder);
    for (int fd : pipe_fds) {
      if (fd >= 0) close(fd);
    }
  }

  // Polls the pipe (slot 0) together with the sequencer's descriptors. Any event on the pipe, or a
  // poll error other than EINTR, ends the thread. Otherwise every pending event is drained,
  // decoded back to raw MIDI bytes and handed to the callback. Because the handle is non-blocking,
  // the drain stops once nothing is pending. Events that decode to no bytes are dropped.
  void run() {
    pthread_setname_np(pthread_self(), "midi-in");
    const int n = snd_seq_poll_descriptors_count(client->seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
    fds[0] = {pipe_fds[0], POLLIN, 0};
    snd_seq_poll_descriptors(client->seq, fds.data() + 1, static_cast<unsigned int>(n), POLLIN);
    // Same size as the decoder buffer created in connect_input.
    unsigned char buffer[256];
    for (;;) {
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      snd_seq_event_t* ev = nullptr;
      while (snd_seq_event_input(client->seq, &ev) >= 0 && ev != nullptr) {
        const long len = snd_midi_event_decode(decoder, buffer, sizeof buffer, ev);
        if (len > 0) callback(buffer, static_cast<std::size_t>(len));
        // Cleared so the loop condition cannot treat a stale pointer as a new event.
        ev = nullptr;
      }
    }
  }

  std::shared_ptr<AlsaClient> client;
  InputCallback callback;
  int pipe_fds[2] = {-1, -1};
  int port = -1;
  int queue = -1;
  snd_seq_port_subscribe_t* sub = nullptr;
  bool subscribed = false;
  snd_midi_event_t* decoder = nullptr;
  std::thread thread;
};

// Fields start absent, so the destructor frees only what connect_output created; the client handle
// itself is closed when the last shared owner goes.
class AlsaOutput final : public SeqOutput {
 public:
  ~AlsaOutput() override {
    if (subscribed) snd_seq_unsubscribe_port(client->seq, sub);
    if (sub != nullptr) snd_seq_port_subscribe_free(sub);
    if (port >= 0) snd_seq_delete_simple_port(client->seq, port);
    if (encoder != nullptr) snd_midi_event_free(encoder);
  }

  // Grows the encoder buffer before encoding a longer message: a 40-byte message with buffer_size
  // 32 first resizes it to 40. The encoder must consume every byte and yield a real event, or an
  // error is returned. The event is addressed to the subscribers of this port, which is the
  // destination subscribed in connect_output. It is sent directly without a queue and output is
  // drained at once.
  Status send(const std::uint8_t* bytes, std::size_t len) override {
    if (len > buffer_size) {
      if (snd_midi_event_resize_buffer(encoder, len) < 0) return Err{"could not resize ALSA encoding buffer"};
      buffer_size = len;
    }
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    // Each call is one whole message; no running status from the last one.
    snd_midi_event_reset_encode(encoder);
    const long used = snd_midi_event_encode(encoder, bytes, static_cast<long>(len), &ev);
    if (used < static_cast<long>(len) || ev.type == SND_SEQ_EVENT_NONE) {
      return Err{"ALSA encoder reported invalid data"};
    }
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    if (snd_seq_event_output_direct(client->seq, &ev) < 0) return Err{"could not send encoded ALSA message"};
    snd_seq_drain_output(client->seq);
    return Status{};
  }

  std::shared_ptr<AlsaClient> client;
  int port = -1;
  snd_seq_port_subscribe_t* sub = nullptr;
  bool subscribed = false;
  snd_midi_event_t* encoder = nullptr;
  // Initial encoder size, used both when the encoder is created and for the resize check in send.
  std::size_t buffer_size = 32;
};

class AlsaSequencer final : public Sequencer {
 public:
  // Opens a duplex handle on the "default" sequencer; the error text is ALSA's own. The name is
  // the client name other sequencer programs see.
  Result<std::shared_ptr<SeqClient>> open_client(const std::string& name) override {
    snd_seq_t* seq = nullptr;
    const int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (err < 0) return Err{snd_strerror(err)};
    snd_seq_set_client_name(seq, name.c_str());
    return Result<std::shared_ptr<SeqClient>>(std::make_shared<AlsaClient>(seq));
  }

  // Steps run in order: pipe, decoder, optional queue, a writable port, a subscription from the
  // source to that port, queue start, non-blocking mode, then the reader thread. Any early return
  // destroys `in`, whose destructor releases whatever was created up to that point.
  Result<std::unique_ptr<SeqInput>> connect_input(std::shared_ptr<SeqClient> client, const SeqPort& source,
                                                  const std::string& port_name, InputCallback callback) override {
    using R = Result<std::unique_ptr<SeqInput>>;
    auto in = std::make_unique<AlsaInput>();
    in->client = std::static_pointer_cast<AlsaClient>(std::move(client));
    in->callback = std::move(callback);
    snd_seq_t* seq = in->client->seq;
    if (port_name.find('\0') != std::string::npos) return Err{"port_name must not contain null bytes"};
    if (pipe2(in->pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
      return Err{"could not create communication pipe for ALSA handler"};
    if (snd_midi_event_new(256, &in->decoder) < 0) return Err{"could not create ALSA input port"};
    // Disables running status in decoded output. Every callback buffer therefore starts with its
    // own status byte, which parse_midi_message relies on.
    snd_midi_event_no_status(in->decoder, 1);

    // A failed queue allocation is tolerated; the port is then created without timestamping.
    in->queue = snd_seq_alloc_queue(seq);
    snd_seq_port_info_t* pinfo;
    snd_seq_port_info_alloca(&pinfo);
    snd_seq_port_info_set_name(pinfo, port_name.c_str());
    snd_seq_port_info_set_capability(pinfo, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    snd_seq_port_info_set_type(pinfo, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_midi_channels(pinfo, 16);
    if (in->queue >= 0) {
      snd_seq_port_info_set_timestamping(pinfo, 1);
      snd_seq_port_info_set_timestamp_real(pinfo, 1);
      snd_seq_port_info_set_timestamp_queue(pinfo, in->queue);
    }
    if (snd_seq_create_port(seq, pinfo) < 0) return Err{"could not create ALSA input port"};
    in->port = snd_seq_port_info_get_port(pinfo);

    if (snd_seq_port_subscribe_malloc(&in->sub) < 0) return Err{"could not create ALSA input subscription"};
    // ALSA addresses hold client and port as single bytes, hence the narrowing.
    snd_seq_addr_t sender{static_cast<unsigned char>(source.client), static_cast<unsigned char>(source.port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(snd_seq_client_id(seq)), static_cast<unsigned char>(in->port)};
    snd_seq_port_subscribe_set_sender(in->sub, &sender);
    snd_seq_port_subscribe_set_dest(in->sub, &dest);
    if (snd_seq_subscribe_port(seq, in->sub) < 0) return Err{"could not create ALSA input subscription"};
    in->subscribed = true;

    if (in->queue >= 0) {
      snd_seq_control_queue(seq, in->queue, SND_SEQ_EVENT_START, 0, nullptr);
      snd_seq_drain_output(seq);
    }
    // Set before the thread starts so run's drain loop ends when no events remain instead of
    // blocking.
    snd_seq_nonblock(seq, 1);
    try {
      AlsaInput* raw = in.get();
      // The raw pointer stays valid for the thread's life because the destructor joins before the
      // object is freed.
      in->thread = std::thread([raw] { raw->run(); });
    } catch (const std::exception&) {
      // If the thread cannot start, `in` is destroyed with a non-joinable thread, so the
      // destructor skips the stop step.
      return Err{"could not start ALSA input handler thread"};
    }
    return R(std::move(in));
  }

  // Creates a readable port and subscribes it to the destination, so send's subscriber-addressed
  // events reach that destination. The encoder is created last; an early return releases earlier
  // steps through the destructor.
  Result<std::unique_ptr<SeqOutput>> connect_output(std::shared_ptr<SeqClient> client, const SeqPort& dest_port,
                                                    const std::string& port_name) override {
    using R = Result<std::unique_ptr<SeqOutput>>;
    auto out = std::make_unique<AlsaOutput>();
    out->client = std::static_pointer_cast<AlsaClient>(std::move(client));
    snd_seq_t* seq = out->client->seq;
    if (port_name.find('\0') != std::string::npos) return Err{"port_name must not contain null bytes"};
    out->port = snd_seq_create_simple_port(seq, port_name.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (out->port < 0) return Err{"could not create ALSA output port"};

    if (snd_seq_port_subscribe_malloc(&out->sub) < 0) return Err{"could not create ALSA output subscription"};
    snd_seq_addr_t sender{static_cast<unsigned char>(snd_seq_client_id(seq)), static_cast<unsigned char>(out->port)};
    snd_seq_addr_t dest{static_cast<unsigned char>(dest_port.client), static_cast<unsigned char>(dest_port.port)};
    snd_seq_port_subscribe_set_sender(out->sub, &sender);
    snd_seq_port_subscribe_set_dest(out->sub, &dest);
    snd_seq_port_subscribe_set_time_update(out->sub, 1);
    snd_seq_port_subscribe_set_time_real(out->sub, 1);
    if (snd_seq_subscribe_port(seq, out->sub) < 0) return Err{"could not create ALSA output subscription"};
    out->subscribed = true;

    if (snd_midi_event_new(out->buffer_size, &out->encoder) < 0) return Err{"could not create ALSA output port"};
    return R(std::move(out));
  }
};

}  // namespace

// The factory MidiState falls back to when it is given no sequencer.
std::shared_ptr<Sequencer> alsa_sequencer() { return std::make_shared<AlsaSequencer>(); }

}  // namespace keyloft::midi
