#pragma once
// A private GLib main context for tests, standing in for the main thread's loop.

#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "shell/main_queue.hpp"

struct TestLoop {
  GMainContext* context = g_main_context_new();
  std::shared_ptr<keyloft::shell::MainQueue> queue = std::make_shared<keyloft::shell::MainQueue>(context);
  ~TestLoop() {
    queue.reset();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }
  // Runs the context until `done` holds or the time is up; returns `done()`.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(context, FALSE);
    return done();
  }
  void drain() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }
};
