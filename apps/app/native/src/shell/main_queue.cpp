/*
 * Runs callbacks posted from any thread on one GLib context, in post order. Only the post that
 * finds no drain pending attaches an idle source, and that drain empties the deque. The source
 * holds its own shared_ptr to the state, freed by `release`, so a drain can outlive the MainQueue.
 */
#include "shell/main_queue.hpp"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace keyloft::shell {

struct MainQueue::State {
  GMainContext* context = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

namespace {
// Each item runs outside the lock so that it may post again. Such a post joins this same drain,
// since `scheduled` stays true until the deque is found empty.
gboolean drain(gpointer data) {
  auto* keep = static_cast<std::shared_ptr<MainQueue::State>*>(data);
  auto& state = **keep;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(state.mutex);
      if (state.items.empty()) {
        // This is cleared under the lock that post checks, so no item is left queued without a
        // drain.
        state.scheduled = false;
        break;
      }
      work = std::move(state.items.front());
      state.items.pop_front();
    }
    work();
  }
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<std::shared_ptr<MainQueue::State>*>(data); }
}  // namespace

MainQueue::MainQueue(GMainContext* context) : state_(std::make_shared<State>()) {
  state_->context = context ? g_main_context_ref(context) : g_main_context_ref(g_main_context_default());
}

MainQueue::~MainQueue() {
  // A pending drain keeps the state alive; it only runs what is queued.
  g_main_context_unref(state_->context);
}

void MainQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back(std::move(work));
    schedule = !std::exchange(state_->scheduled, true);
  }
  if (!schedule) return;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, drain, new std::shared_ptr<State>(state_), release);
  g_source_attach(source, state_->context);
  g_source_unref(source);
}

}  // namespace keyloft::shell
