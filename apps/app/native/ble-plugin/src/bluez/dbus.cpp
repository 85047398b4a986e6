/*
 * Runs one private system-bus connection on its own I/O thread and converts D-Bus messages to and
 * from Value and Arg. Any thread may post jobs; they are queued under a mutex and an eventfd wakes
 * the thread. Each round the thread dispatches incoming messages, runs the queued jobs, flushes,
 * and then blocks in poll on the eventfd and libdbus's watches. Signals reach the handler only
 * when they come from the current owner of the trusted name. That owner is learned with
 * GetNameOwner at open and followed through NameOwnerChanged. A method call parks its coroutine
 * until reply_ready completes it on the I/O thread.
 */
#include "dbus.hpp"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace keyloft::ble::dbus {

// Signed and unsigned storage both answer, so a caller can read any integer width without knowing
// its signedness; every other kind gives nullopt.
std::optional<std::int64_t> Value::integer() const {
  if (auto* i = std::get_if<std::int64_t>(&data)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&data)) return static_cast<std::int64_t>(*u);
  return std::nullopt;
}

namespace {

// Reported when libdbus cannot send a call or hands back no reply message.
constexpr const char* kDisconnected = "Disconnected from the system bus";

// Declared ahead because read_all and read_value recurse into each other for nested containers.
Value read_value(DBusMessageIter* it);

// Reads every argument left at this iterator's level until DBUS_TYPE_INVALID marks the end, so an
// empty body gives an empty List.
List read_all(DBusMessageIter* it) {
  List out;
  while (dbus_message_iter_get_arg_type(it) != DBUS_TYPE_INVALID) {
    out.push_back(read_value(it));
    dbus_message_iter_next(it);
  }
  return out;
}

// Unsigned widths widen to uint64, signed ones to int64, and string, object-path and signature all
// become std::string; any other type leaves v default-constructed.
Value read_value(DBusMessageIter* it) {
  Value v;
  const int type = dbus_message_iter_get_arg_type(it);
  // One union big enough for every basic type serves all the cases below.
  DBusBasicValue basic{};
  switch (type) {
    case DBUS_TYPE_BOOLEAN:
      dbus_message_iter_get_basic(it, &basic);
      v.data = basic.bool_val != 0;
      break;
    case DBUS_TYPE_BYTE:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::uint64_t{basic.byt};
      break;
    case DBUS_TYPE_UINT16:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::uint64_t{basic.u16};
      break;
    case DBUS_TYPE_UINT32:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::uint64_t{basic.u32};
      break;
    case DBUS_TYPE_UINT64:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::uint64_t{basic.u64};
      break;
    case DBUS_TYPE_INT16:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::int64_t{basic.i16};
      break;
    case DBUS_TYPE_INT32:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::int64_t{basic.i32};
      break;
    case DBUS_TYPE_INT64:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::int64_t{basic.i64};
      break;
    case DBUS_TYPE_DOUBLE:
      dbus_message_iter_get_basic(it, &basic);
      v.data = basic.dbl;
      break;
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_OBJECT_PATH:
    case DBUS_TYPE_SIGNATURE:
      dbus_message_iter_get_basic(it, &basic);
      v.data = std::string(basic.str);
      break;
    // The variant layer is unwrapped and the inner value returned, so callers never see a variant.
    case DBUS_TYPE_VARIANT: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(it, &sub);
      return read_value(&sub);
    }
    case DBUS_TYPE_STRUCT: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(it, &sub);
      v.data = read_all(&sub);
      break;
    }
    case DBUS_TYPE_ARRAY: {
      DBusMessageIter sub;
      dbus_message_iter_recurse(it, &sub);
      // The element type picks the form: byte arrays become Bytes, dict-entry arrays become a Dict
      // of pairs in wire order with duplicate keys kept, and anything else becomes a List.
      const int element = dbus_message_iter_get_element_type(it);
      if (element == DBUS_TYPE_BYTE) {
        const unsigned char* data = nullptr;
        int n = 0;
        // Gives n = 0 for an empty array, which yields empty Bytes.
        dbus_message_iter_get_fixed_array(&sub, &data, &n);
        v.data = Bytes(data, data + n);
      } else if (element == DBUS_TYPE_DICT_ENTRY) {
        Dict dict;
        while (dbus_message_iter_get_arg_type(&sub) == DBUS_TYPE_DICT_ENTRY) {
          DBusMessageIter entry;
          dbus_message_iter_recurse(&sub, &entry);
          // Each entry holds the key first, then the value, so the iterator advances between the
          // two reads.
          Value key = read_value(&entry);
          dbus_message_iter_next(&entry);
          dict.emplace_back(std::move(key), read_value(&entry));
          dbus_message_iter_next(&sub);
        }
        v.data = std::move(dict);
      } else {
        v.data = read_all(&sub);
      }
      break;
    }
    default:
      break;
  }
  return v;
}

// Appends one argument according to the alternative it holds: Bytes as "ay", OptionDict as "a{sv}"
// whose values are string or boolean variants, and VariantBool as a "v" holding "b". Nothing is
// appended for any other alternative.
void append_arg(DBusMessageIter* it, const Arg& arg) {
  if (auto* s = std::get_if<std::string>(&arg)) {
    const char* p = s->c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &p);
  } else if (auto* o = std::get_if<ObjectPath>(&arg)) {
    const char* p = o->path.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_OBJECT_PATH, &p);
  } else if (auto* b = std::get_if<Bytes>(&arg)) {
    DBusMessageIter sub;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "y", &sub);
    const unsigned char* data = b->data();
    dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &data, static_cast<int>(b->size()));
    dbus_message_iter_close_container(it, &sub);
  } else if (auto* d = std::get_if<OptionDict>(&arg)) {
    DBusMessageIter array;
    dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, "{sv}", &array);
    for (const auto& [key, value] : *d) {
      DBusMessageIter entry, variant;
      dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
      const char* k = key.c_str();
      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
      if (auto* text = std::get_if<std::string>(&value)) {
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
        const char* t = text->c_str();
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &t);
      } else {
        dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
        // libdbus booleans are 32-bit and must be exactly TRUE or FALSE, never a raw C++ bool.
        dbus_bool_t flag = std::get<bool>(value) ? TRUE : FALSE;
        dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &flag);
      }
      // Containers are closed innermost first (variant, then entry, then array), the order libdbus
      // requires.
      dbus_message_iter_close_container(&entry, &variant);
      dbus_message_iter_close_container(&array, &entry);
    }
    dbus_message_iter_close_container(it, &array);
  } else if (auto* vb = std::get_if<VariantBool>(&arg)) {
    DBusMessageIter variant;
    dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, "b", &variant);
    dbus_bool_t flag = vb->value ? TRUE : FALSE;
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &flag);
    dbus_message_iter_close_container(it, &variant);
  }
}

// Builds "Name: message", falling back to the generic Failed name when the error has none. It
// frees the error so the same DBusError can be set again.
std::string error_text(DBusError& e) {
  std::string text =
      std::string(e.name ? e.name : "org.freedesktop.DBus.Error.Failed") + ": " + (e.message ? e.message : "");
  dbus_error_free(&e);
  return text;
}

}  // namespace

// One call in flight: the parked task and the libdbus handle (I/O thread).
struct CallState {
  // The parked caller; whichever path ends the call completes it with the reply or an error.
  PendingPtr<Result<List>> waiter;
  // Non-null only while a reply is awaited; reply_ready clears it, so a later cancel never reaches
  // a released handle.
  DBusPendingCall* pending = nullptr;
  // Set on the I/O thread when the caller aborts; a call that has not been sent yet is then
  // dropped.
  bool cancelled = false;
  // Runs on the I/O thread with the reply's arguments before the waiter completes, so the caller
  // can apply the reply ahead of any later signal.
  std::function<void(const List&)> on_reply;
};

struct Connection::Impl {
  DBusConnection* conn = nullptr;
  // Only signals sent by this name's current owner reach the handler.
  std::string trusted_name;
  // Nonblocking eventfd; writing to it makes the poll in run return.
  int wake_fd = -1;
  std::thread io;
  // Checked once per loop round; the destructor sets it and then wakes the thread.
  std::atomic<bool> stop{false};

  mutable std::mutex mutex;  // jobs, owner, handlers
  std::deque<std::function<void()>> jobs;
  // Unique name of the trusted name's owner; empty while the name has no owner.
  std::string owner;
  // Held by shared_ptr so the filter can copy it under the lock and call it outside. A concurrent
  // replacement then cannot destroy a function that is running.
  std::shared_ptr<std::function<void(const Signal&)>> handler;
  std::shared_ptr<std::function<void(const std::string&)>> owner_handler;

  std::vector<DBusWatch*> watches;  // I/O thread (and set-up before it starts)

  // Adds one to the eventfd counter; a failed write is ignored.
  void wake() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd, &one, sizeof one);
  }

  // Jobs run on the I/O thread in the order they were posted, each at the next loop round.
  void post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake();
  }

  void run() {
    while (!stop) {
      // Drains every incoming message already read (filters and reply callbacks) before the jobs
      // run.
      while (dbus_connection_dispatch(conn) == DBUS_DISPATCH_DATA_REMAINS) {
      }
      std::deque<std::function<void()>> ready;
      {
        std::lock_guard lock(mutex);
        // The swap takes the whole batch, so the lock is not held while jobs run and jobs posted
        // by a running job wait for the next round.
        ready.swap(jobs);
      }
      for (auto& job : ready) job();
      // Sends what the jobs queued before the thread can block in poll.
      if (!ready.empty()) dbus_connection_flush(conn);
      // Messages already parsed in memory would not wake poll, so the round starts again instead
      // of blocking.
      if (dbus_connection_get_dispatch_status(conn) == DBUS_DISPATCH_DATA_REMAINS) continue;

      // Slot 0 is the eventfd and enabled watches follow in the same order as polled, so fds[i +
      // 1] belongs to polled[i].
      std::vector<pollfd> fds{{wake_fd, POLLIN, 0}};
      std::vector<DBusWatch*> polled;
      for (auto* w : watches) {
        // toggle_watch does nothing, so the enabled state is read fresh each round.
        if (!dbus_watch_get_enabled(w)) continue;
        const unsigned flags = dbus_watch_get_flags(w);
        short events = 0;
        if (flags & DBUS_WATCH_READABLE) events |= POLLIN;
        if (flags & DBUS_WATCH_WRITABLE) events |= POLLOUT;
        fds.push_back({dbus_watch_get_unix_fd(w), events, 0});
        polled.push_back(w);
      }
      // Waits without a time-out; a failed poll, such as one interrupted by a signal, just
      // restarts the round.
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      // Reading resets the counter, so the next poll blocks again.
      if (fds[0].revents & POLLIN) {
        std::uint64_t n;
        (void)!::read(wake_fd, &n, sizeof n);
      }
      for (std::size_t i = 0; i < polled.size(); ++i) {
        const short re = fds[i + 1].revents;
        if (!re) continue;
        unsigned flags = 0;
        if (re & POLLIN) flags |= DBUS_WATCH_READABLE;
        if (re & POLLOUT) flags |= DBUS_WATCH_WRITABLE;
        if (re & POLLHUP) flags |= DBUS_WATCH_HANGUP;
        if (re & POLLERR) flags |= DBUS_WATCH_ERROR;
        // A handled watch may remove others: only handle ones still known.
        if (std::find(watches.begin(), watches.end(), polled[i]) != watches.end()) dbus_watch_handle(polled[i], flags);
      }
    }
  }

  // Called by libdbus during set-up or on the I/O thread, so the watch list needs no lock.
  static dbus_bool_t add_watch(DBusWatch* w, void* data) {
    static_cast<Impl*>(data)->watches.push_back(w);
    return TRUE;
  }
  static void remove_watch(DBusWatch* w, void* data) {
    auto& ws = static_cast<Impl*>(data)->watches;
    ws.erase(std::remove(ws.begin(), ws.end(), w), ws.end());
  }
  static void toggle_watch(DBusWatch*, void*) {}
  // Calls are sent without a bus time-out (the plug-in bounds them itself),
  // so no libdbus time-out needs serving.
  static dbus_bool_t add_timeout(DBusTimeout*, void*) { return TRUE; }
  static void remove_timeout(DBusTimeout*, void*) {}

  // Sees every incoming message. Only signals that carry a sender, interface, member and path are
  // used, and it returns NOT_YET_HANDLED in every case so libdbus's own processing goes on.
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* msg, void* data) {
    auto* self = static_cast<Impl*>(data);
    if (dbus_message_get_type(msg) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const char* sender = dbus_message_get_sender(msg);
    const char* iface = dbus_message_get_interface(msg);
    const char* member = dbus_message_get_member(msg);
    const char* path = dbus_message_get_path(msg);
    if (!sender || !iface || !member || !path) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    Signal signal{sender, path, iface, member, {}};
    DBusMessageIter it;
    if (dbus_message_iter_init(msg, &it)) signal.args = read_all(&it);

    if (signal.sender == DBUS_SERVICE_DBUS) {
      // Follow who owns the trusted name (the service may restart).
      if (signal.member != "NameOwnerChanged" || signal.args.size() != 3 || !signal.args[0].text() ||
          *signal.args[0].text() != self->trusted_name || !signal.args[2].text())
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      // NameOwnerChanged carries the name, the old owner and the new owner; the new owner is empty
      // when the name is released.
      const std::string now = *signal.args[2].text();
      std::shared_ptr<std::function<void(const std::string&)>> on_owner;
      {
        std::lock_guard lock(self->mutex);
        // Skipped when nothing changed, for example an owner GetNameOwner already reported at
        // open.
        if (self->owner == now) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;  // known since the start
        self->owner = now;
        on_owner = self->owner_handler;
      }
      // Called outside the lock, so the handler may call back into the connection.
      if (on_owner && *on_owner) (*on_owner)(now);
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    std::shared_ptr<std::function<void(const Signal&)>> handler;
    {
      std::lock_guard lock(self->mutex);
      // Only the current owner's signals go on; while the name has no owner, every signal is
      // dropped.
      if (self->owner.empty() || signal.sender != self->owner) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
      handler = self->handler;
    }
    if (handler && *handler) (*handler)(signal);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }

  // Runs on the I/O thread during dispatch. data is a heap shared_ptr that keeps the CallState
  // alive until libdbus releases it through free_state.
  static void reply_ready(DBusPendingCall* pending, void* data) {
    auto* state = static_cast<std::shared_ptr<CallState>*>(data);
    (*state)->pending = nullptr;
    DBusMessage* reply = dbus_pending_call_steal_reply(pending);
    // No reply message is reported as a lost connection.
    if (!reply) {
      (*state)->waiter->complete(Err{kDisconnected});
      return;
    }
    DBusError error;
    dbus_error_init(&error);
    // An error reply becomes its "Name: message" text.
    if (dbus_set_error_from_message(&error, reply)) {
      (*state)->waiter->complete(Err{error_text(error)});
    } else {
      DBusMessageIter it;
      List args;
      if (dbus_message_iter_init(reply, &it)) args = read_all(&it);
      if ((*state)->on_reply) (*state)->on_reply(args);
      (*state)->waiter->complete(std::move(args));
    }
    dbus_message_unref(reply);
  }
  // Free function libdbus calls for the notify data; it deletes the heap shared_ptr.
  static void free_state(void* data) { delete static_cast<std::shared_ptr<CallState>*>(data); }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The I/O thread is stopped and joined before the connection is closed, so the loop never touches
// a closed connection; a private connection is closed before its last unref.
Connection::~Connection() {
  impl_->stop = true;
  impl_->wake();
  if (impl_->io.joinable()) impl_->io.join();
  dbus_connection_close(impl_->conn);
  dbus_connection_unref(impl_->conn);
  ::close(impl_->wake_fd);
}

Result<std::shared_ptr<Connection>> Connection::open_system(const std::string& trusted_name) {
  // Turns on libdbus's thread support before any connection exists.
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // A private connection: nobody else in the process shares or closes it.
  // The address is read at each open (libdbus would keep the first one).
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  const std::string address = env && *env ? env : "unix:path=/run/dbus/system_bus_socket";
  DBusConnection* conn = dbus_connection_open_private(address.c_str(), &error);
  if (!conn) return Err{error_text(error)};
  // Sends Hello to get the unique name; this must happen before matches can be added or calls
  // made.
  if (!dbus_bus_register(conn, &error)) {
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    return Err{error_text(error)};
  }
  // A lost bus must not end the process.
  dbus_connection_set_exit_on_disconnect(conn, FALSE);

  auto impl = std::make_unique<Impl>();
  impl->conn = conn;
  impl->trusted_name = trusted_name;
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  // Every signal from the trusted name, plus NameOwnerChanged for that name alone, so restarts of
  // the service are seen.
  const std::string rules[] = {
      "type='signal',sender='" + trusted_name + "'",
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
          trusted_name + "'",
  };
  for (const auto& rule : rules) {
    dbus_bus_add_match(conn, rule.c_str(), &error);
    if (dbus_error_is_set(&error)) {
      std::string text = error_text(error);
      dbus_connection_close(conn);
      dbus_connection_unref(conn);
      ::close(impl->wake_fd);
      return Err{text};
    }
  }
  // The owner now; the signal above keeps it current (no owner: none trusted).
  if (DBusMessage* ask =
          dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner")) {
    const char* name = trusted_name.c_str();
    dbus_message_append_args(ask, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    // Blocks the opening thread for up to 5000 ms. Any failure leaves owner empty, and signals are
    // then dropped until NameOwnerChanged names an owner.
    if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn, ask, 5000, &error)) {
      const char* owner = nullptr;
      if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &owner, DBUS_TYPE_INVALID) && owner)
        impl->owner = owner;
      dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    dbus_message_unref(ask);
  }

  // Installed only after the set-up calls; the watches libdbus registers land in impl before the
  // thread starts.
  dbus_connection_add_filter(conn, &Impl::filter, impl.get(), nullptr);
  dbus_connection_set_watch_functions(conn, &Impl::add_watch, &Impl::remove_watch, &Impl::toggle_watch, impl.get(),
                                      nullptr);
  // No-op time-out functions, as the comment above explains.
  dbus_connection_set_timeout_functions(conn, &Impl::add_timeout, &Impl::remove_timeout, nullptr, nullptr, nullptr);
  auto* raw = impl.get();
  // The raw pointer stays valid because the destructor joins the thread before the Impl is freed.
  impl->io = std::thread([raw] { raw->run(); });
  return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

// Takes effect with the next signal; a call already running keeps its own copy.
void Connection::set_signal_handler(std::function<void(const Signal&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::make_shared<std::function<void(const Signal&)>>(std::move(handler));
}

void Connection::set_owner_handler(std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->owner_handler = std::make_shared<std::function<void(const std::string&)>>(std::move(handler));
}

void Connection::post(std::function<void()> job) { impl_->post(std::move(job)); }

std::string Connection::trusted_owner() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->owner;
}

// Builds and sends the call on the I/O thread and parks the caller until reply_ready or an error
// completes it.
awaitable<Result<List>> Connection::call(std::string destination, std::string path, std::string interface,
                                         std::string method, std::vector<Arg> args,
                                         std::function<void(const List&)> on_reply) {
  // Keeps the Connection alive for the abort callback, which may run after the caller lets go of
  // it.
  auto self = shared_from_this();
  co_return co_await suspend<Result<List>>([&](const PendingPtr<Result<List>>& waiter) {
    auto state = std::make_shared<CallState>();
    state->waiter = waiter;
    state->on_reply = std::move(on_reply);
    Impl* impl = impl_.get();
    // Cancellation is posted because pending is only ever touched on the I/O thread.
    waiter->set_on_abort([self, state] {
      self->impl_->post([state] {
        state->cancelled = true;
        if (state->pending) dbus_pending_call_cancel(state->pending);
      });
    });
    impl->post([impl, state, destination, path, interface, method, args = std::move(args)] {
      // An abort that arrived before this job ran drops the call without sending anything.
      if (state->cancelled) return;
      DBusMessage* msg =
          dbus_message_new_method_call(destination.c_str(), path.c_str(), interface.c_str(), method.c_str());
      if (!msg) {
        state->waiter->complete(Err{"Invalid D-Bus call " + interface + "." + method + " on " + path});
        return;
      }
      DBusMessageIter it;
      dbus_message_iter_init_append(msg, &it);
      for (const auto& arg : args) append_arg(&it, arg);
      DBusPendingCall* pending = nullptr;
      // Sent with no libdbus time-out, so how long to wait is left to the caller.
      if (!dbus_connection_send_with_reply(impl->conn, msg, &pending, DBUS_TIMEOUT_INFINITE) || !pending) {
        dbus_message_unref(msg);
        state->waiter->complete(Err{kDisconnected});
        return;
      }
      dbus_message_unref(msg);
      state->pending = pending;
      // The notify data is a heap copy of the shared_ptr, which keeps the state alive until
      // free_state runs.
      dbus_pending_call_set_notify(pending, &Impl::reply_ready, new std::shared_ptr<CallState>(state),
                                   &Impl::free_state);
      // The local reference is dropped; pending keeps the raw handle, and reply_ready clears it
      // when the reply arrives.
      dbus_pending_call_unref(pending);  // libdbus keeps it until the reply
    });
  });
}

}  // namespace keyloft::ble::dbus
