#pragma once
// Runs work on the GLib main context, in the order it was posted, from any
// thread. Answers, events and channel messages all go through one queue so
// their relative order holds.

#include <functional>
#include <memory>

typedef struct _GMainContext GMainContext;

namespace keyloft::shell {

class MainQueue {
 public:
  // `context` nullptr means the default (main) context.
  explicit MainQueue(GMainContext* context = nullptr);
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> work);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace keyloft::shell
