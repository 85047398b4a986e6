/*
 * Streams an opened regular file as a GInputStream whose reads are paced by one token bucket
 * shared by the whole process, and answers HTTP Range headers for it. open_file_stream takes over
 * the descriptor and records the opened size and an identity tag; answer_range turns a Range value
 * into a status, a byte range and Content-Range text; limit_file_stream sets the stream's position
 * and end, and without it a stream reads from offset 0 to the file's end. Synchronous reads sleep
 * through the pacing wait, while asynchronous ones wait on a timer on the task's main context;
 * both read with pread at the stream's own position.
 */
#include "window/file_stream.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <mutex>

namespace keyloft::shell {

namespace {

using Clock = std::chrono::steady_clock;

// How long a read of `bytes` waits so that all streams together stay within
// the rate: a token bucket holding at most kFileStreamBurstBytes.
Clock::duration pace(std::uint64_t bytes) {
  // Shared by every stream: next_free is the time at which all the bytes charged so far are paid
  // off.
  static std::mutex mutex;
  static Clock::time_point next_free{};
  // The time per byte is kept as a double of nanoseconds, so a fraction of a nanosecond survives
  // until the cost is rounded to the clock's tick.
  const auto per_byte = std::chrono::nanoseconds(1'000'000'000) / static_cast<double>(kFileStreamBytesPerSecond);
  const auto cost = std::chrono::duration_cast<Clock::duration>(per_byte * static_cast<double>(bytes));
  const auto burst = std::chrono::duration_cast<Clock::duration>(per_byte * static_cast<double>(kFileStreamBurstBytes));
  std::lock_guard lock(mutex);
  const auto now = Clock::now();
  // Each read pushes next_free forward by its cost, starting from now or from the earlier debt,
  // whichever is later. Example: if the burst is worth 100 ms and next_free ends up 150 ms ahead,
  // the read waits 50 ms; debt within the burst costs no wait.
  next_free = std::max(next_free, now) + cost;
  return next_free > now + burst ? next_free - now - burst : Clock::duration::zero();
}

struct PacedFileStream {
  GInputStream parent;
  int fd;
  std::int64_t size;  // the opened file's, for the error
  // position is the next offset pread reads; end is one past the last byte the stream may read,
  // and never beyond size.
  std::int64_t position;
  std::int64_t end;
};

struct PacedFileStreamClass {
  GInputStreamClass parent_class;
};

GType paced_file_stream_get_type();
// Registers the GObject type, which needs paced_file_stream_init and paced_file_stream_class_init
// below.
G_DEFINE_TYPE(PacedFileStream, paced_file_stream, G_TYPE_INPUT_STREAM)

PacedFileStream* paced(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, paced_file_stream_get_type(), PacedFileStream);
}

// One read at the current position, never past the opened size; an end
// before it is an error.
gssize read_now(PacedFileStream* self, void* buffer, gsize count, GError** error) {
  const std::int64_t left = self->end - self->position;
  // Nothing left, or a zero count, is the normal end of the stream.
  if (left <= 0 || count == 0) return 0;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(count)));
  ssize_t n;
  // pread leaves the descriptor's offset alone, so position in the struct is the only cursor; an
  // interrupted call is retried.
  do {
    n = ::pread(self->fd, buffer, want, self->position);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    g_set_error(error, G_IO_ERROR, g_io_error_from_errno(code), "file read failed: %s", g_strerror(code));
    return -1;
  }
  // A zero read before end means the file shrank after it was opened; it is reported as an error
  // so that the reader does not stop short without noticing.
  if (n == 0) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, "file cut short: %lld of %lld bytes",
                static_cast<long long>(self->position), static_cast<long long>(self->size));
    return -1;
  }
  self->position += n;
  return n;
}

gssize paced_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  // Cancellation is checked before any wait, and the full requested count is charged even when
  // fewer bytes are read.
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  const auto wait = pace(count);
  if (wait > Clock::duration::zero())
    g_usleep(static_cast<gulong>(std::chrono::duration_cast<std::chrono::microseconds>(wait).count()));
  return read_now(paced(stream), buffer, count, error);
}

struct PendingRead {
  void* buffer;
  gsize count;
};

void finish_read(GTask* task) {
  auto* pending = static_cast<PendingRead*>(g_task_get_task_data(task));
  GError* error = nullptr;
  // Runs from the timer or idle source; a cancelled task returns its cancellation error and reads
  // nothing.
  if (g_task_return_error_if_cancelled(task)) return;
  const gssize n = read_now(paced(g_task_get_source_object(task)), pending->buffer, pending->count, &error);
  if (n < 0) {
    g_task_return_error(task, error);
  } else {
    g_task_return_int(task, n);
  }
}

// Reads on the caller's main context, after the pacing wait as a timer: no
// worker thread sleeps and the main loop stays free between chunks.
void paced_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer user_data) {
  GTask* task = g_task_new(stream, cancellable, callback, user_data);
  g_task_set_priority(task, priority);
  // The task keeps the caller's buffer pointer until it returns, so that buffer must stay valid
  // until the read finishes.
  g_task_set_task_data(task, new PendingRead{buffer, count}, [](gpointer p) { delete static_cast<PendingRead*>(p); });
  const auto wait = pace(count);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
  // The wait is cut down to whole milliseconds; below 1 ms the read runs as an idle source.
  GSource* source = ms > 0 ? g_timeout_source_new(static_cast<guint>(ms)) : g_idle_source_new();
  g_source_set_priority(source, priority);
  // The source holds the reference from g_task_new and drops it with g_object_unref when it is
  // destroyed after its single run.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        finish_read(static_cast<GTask*>(data));
        return G_SOURCE_REMOVE;
      },
      task, g_object_unref);
  // The task's context is the thread-default main context of the thread that called read_async.
  g_source_attach(source, g_task_get_context(task));
  g_source_unref(source);
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

// Closing only releases the descriptor; finalize closes it as well when close was never called.
gboolean paced_close(GInputStream* stream, GCancellable*, GError**) {
  auto* self = paced(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void paced_file_stream_init(PacedFileStream* self) {
  // fd -1 marks that there is no descriptor, which close and finalize both check.
  self->fd = -1;
  self->size = 0;
  self->position = 0;
  self->end = 0;
}

void paced_file_stream_finalize(GObject* object) {
  auto* self = paced(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(paced_file_stream_parent_class)->finalize(object);
}

void paced_file_stream_class_init(PacedFileStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = paced_file_stream_finalize;
  GInputStreamClass* stream = G_INPUT_STREAM_CLASS(klass);
  stream->read_fn = paced_read;
  stream->read_async = paced_read_async;
  stream->read_finish = paced_read_finish;
  stream->close_fn = paced_close;
}

// A decimal count of at most 18 digits (no sign, no space): never overflows.
std::optional<std::int64_t> count_of(std::string_view text) {
  // Eighteen digits stay below 10^18, under the int64 maximum, so the cast cannot overflow; longer
  // texts are refused rather than clipped.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;  // unsigned: a minus sign is not read
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// One range of the bytes unit inside the file, clipped; nullopt otherwise.
std::optional<ByteRange> parse_byte_range(std::string_view value, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  // An empty file has no range that can be served.
  if (!value.starts_with(kUnit) || size <= 0) return std::nullopt;
  value.remove_prefix(kUnit.size());
  const auto dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = value.substr(0, dash);
  const std::string_view last_text = value.substr(dash + 1);
  std::int64_t first = 0;
  std::int64_t last = size - 1;
  // Suffix form "bytes=-N" means the last N bytes. Example: size 1000 and "-300" give first 700;
  // "-5000" gives the whole file; "-0" is refused.
  if (first_text.empty()) {
    const auto count = count_of(last_text);
    if (!count || *count == 0) return std::nullopt;
    first = size - std::min(*count, size);
  } else {
    const auto from = count_of(first_text);
    // A start at or past the end cannot be served; an open end such as "bytes=500-" keeps last at
    // size - 1.
    if (!from || *from >= size) return std::nullopt;
    first = *from;
    if (!last_text.empty()) {
      const auto to = count_of(last_text);
      if (!to || *to < first) return std::nullopt;
      // An end past the file is clipped: size 1000 and "bytes=900-2000" give bytes 900 to 999.
      last = std::min(*to, last);
    }
  }
  // The length is capped at kFileSliceBytes, so a large range is answered with only its first
  // slice.
  return ByteRange{first, std::min(last - first + 1, kFileSliceBytes)};
}

}  // namespace

RangeAnswer answer_range(std::optional<std::string_view> value, std::int64_t size) {
  // Without a Range header the answer is 200 with the whole file.
  if (!value) return {200, ByteRange{0, size}, {}};
  const auto range = parse_byte_range(*value, size);
  // Appended piece by piece: a literal joined to a short string trips GCC 12's
  // -Wrestrict at -O3.
  RangeAnswer answer{range ? 206u : 416u, range.value_or(ByteRange{}), "bytes "};
  // The end comes from the capped length: size 1000 and "bytes=0-99" give 206 and "bytes
  // 0-99/1000".
  if (range) {
    answer.content_range += std::to_string(range->first);
    answer.content_range += '-';
    answer.content_range += std::to_string(range->first + range->length - 1);
  } else {
    answer.content_range += '*';
  }
  answer.content_range += '/';
  answer.content_range += std::to_string(size);
  return answer;
}

std::optional<OpenedFile> open_file_stream(FileHandle file) {
  // An empty handle gives nullopt.
  if (!file) return std::nullopt;
  // The size of what was opened, not of what the name points at later.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto* self = paced(g_object_new(paced_file_stream_get_type(), nullptr));
  // The new stream takes over the descriptor, and the handle gives it up.
  self->fd = file.release();
  self->size = st.st_size;
  self->end = st.st_size;
  OpenedFile opened;
  opened.size = st.st_size;
  // The tag changes when the file's device, inode, size or modification time changes.
  opened.tag = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + "-" + std::to_string(st.st_size) + "-" +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  opened.stream.reset(G_INPUT_STREAM(self));
  return opened;
}

void limit_file_stream(const OpenedFile& opened, ByteRange range) {
  auto* self = paced(opened.stream.get());
  // Both ends are clamped to the opened size, and end never comes before position, so any range
  // reads at most up to the file's end.
  self->position = std::clamp<std::int64_t>(range.first, 0, self->size);
  self->end = std::clamp<std::int64_t>(range.first + range.length, self->position, self->size);
}

}  // namespace keyloft::shell
