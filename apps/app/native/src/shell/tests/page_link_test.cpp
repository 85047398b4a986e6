/*
 * Tests page channels and emitted events for ordering, thread and lifetime. ChannelHub::open gives
 * a PageChannel for a page and callback id. send may be called from any thread, and the loop later
 * delivers each message as {index, message}. page_gone closes that page's channels and drops
 * messages still queued. page_channel reads a "__CHANNEL__:<n>" argument into a channel for the
 * call's page, and emits from many threads arrive on the loop thread in each emitter's order.
 */
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/page_link.hpp"
#include "shell/tests/test_loop.hpp"

namespace {

using keyloft::shell::ChannelHub;
using keyloft::shell::Invocation;
using keyloft::shell::PageChannel;

// thread records which thread ran the delivery callback.
struct Delivery {
  std::uint64_t page;
  std::uint32_t callback;
  nlohmann::json argument;
  std::thread::id thread;
};

TEST(PageChannel, MessagesArriveInSendOrderWithIndices) {
  TestLoop loop;
  std::vector<Delivery> got;
  ChannelHub hub(loop.queue, [&](std::uint64_t p, std::uint32_t c, const nlohmann::json& a) {
    got.push_back({p, c, a, std::this_thread::get_id()});
  });
  // Channel for page 4 with callback 11. Four threads share it.
  PageChannel channel = hub.open(4, 11);
  constexpr int kThreads = 4, kEach = 250;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      // send returns nullopt on success and error text otherwise. ASSERT here only leaves the
      // lambda.
      for (int i = 0; i < kEach; ++i) ASSERT_FALSE(channel.send({{"t", t}, {"i", i}}).has_value());
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(loop.run_until([&] { return got.size() == kThreads * kEach; }));

  std::map<int, int> next_per_sender;
  for (std::size_t n = 0; n < got.size(); ++n) {
    EXPECT_EQ(got[n].page, 4u);
    EXPECT_EQ(got[n].callback, 11u);
    // Every delivery runs on the thread driving the loop, never on a sender's thread.
    EXPECT_EQ(got[n].thread, std::this_thread::get_id());
    // Indexes form one sequence per channel shared by all senders, so each message's index equals
    // its position.
    EXPECT_EQ(got[n].argument["index"], n);  // delivered in index order, no gaps
    const int t = got[n].argument["message"]["t"];
    // Senders interleave, but each sender's own messages keep their send order.
    EXPECT_EQ(got[n].argument["message"]["i"], next_per_sender[t]++);
  }
}

TEST(PageChannel, ClosedWhenItsPageGoes) {
  TestLoop loop;
  std::vector<Delivery> got;
  ChannelHub hub(loop.queue, [&](std::uint64_t p, std::uint32_t c, const nlohmann::json& a) {
    got.push_back({p, c, a, std::this_thread::get_id()});
  });
  PageChannel mine = hub.open(1, 5);
  PageChannel other = hub.open(2, 6);
  ASSERT_FALSE(mine.send(1).has_value());  // queued, not yet delivered
  // Dropping page 1 closes its channel and discards the message already queued on it.
  hub.page_gone(1);
  EXPECT_TRUE(mine.closed());
  // A send on a closed channel returns "channel closed" instead of queueing.
  EXPECT_EQ(mine.send(2).value_or(""), "channel closed");
  // Page 2's channel is unaffected, and its index starts at 0.
  EXPECT_FALSE(other.send(3).has_value());
  loop.drain();
  ASSERT_EQ(got.size(), 1u);  // the message queued before the page went is dropped too
  EXPECT_EQ(got[0].page, 2u);
  EXPECT_EQ(got[0].argument, nlohmann::json({{"index", 0}, {"message", 3}}));

  // A channel named by a page that is already gone is closed from the start.
  EXPECT_TRUE(hub.open(1, 8).closed());
}

TEST(PageChannel, ReadFromCommandArguments) {
  TestLoop loop;
  std::vector<Delivery> got;
  keyloft::shell::Bridge bridge("k", loop.queue, [&](std::uint64_t p, std::uint32_t c, const nlohmann::json& a) {
    got.push_back({p, c, a, std::this_thread::get_id()});
  });
  Invocation call;
  call.page_id = 3;
  // The channel takes id 42 from the text and its page, 3, from the call.
  auto channel = keyloft::shell::page_channel(bridge.app(), call, "__CHANNEL__:42");
  ASSERT_TRUE(channel.has_value());
  EXPECT_EQ(channel->id(), 42u);
  ASSERT_FALSE(channel->send("hello").has_value());
  loop.drain();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].page, 3u);
  EXPECT_EQ(got[0].callback, 42u);

  for (const nlohmann::json& bad :
       {nlohmann::json("__CHANNEL__:"), nlohmann::json("__CHANNEL__:x1"), nlohmann::json("__CHANNEL__:-1"),
        nlohmann::json("__CHANNEL__:99999999999"), nlohmann::json("42"), nlohmann::json(42), nlohmann::json(nullptr)}) {
    EXPECT_FALSE(keyloft::shell::page_channel(bridge.app(), call, bad).has_value()) << bad;
  }
}

TEST(Events, EmitFromManyThreadsArrivesOnTheLoopInOrderPerEmitter) {
  TestLoop loop;
  std::vector<Delivery> got;
  keyloft::shell::Bridge bridge("k", loop.queue, [&](std::uint64_t p, std::uint32_t c, const nlohmann::json& a) {
    got.push_back({p, c, a, std::this_thread::get_id()});
  });
  // Page 1 listens to "tick" with callback 3, so every emit below becomes one delivery.
  bridge.events().listen(1, "tick", 3);
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) bridge.app().emit("tick", {{"t", t}, {"i", i}});
    });
  }
  for (auto& e : emitters) e.join();
  ASSERT_TRUE(loop.run_until([&] { return got.size() == kThreads * kEach; }));
  std::map<int, int> next;
  for (const auto& d : got) {
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    const int t = d.argument["payload"]["t"];
    // Order holds per emitter only. Emitters may interleave in any order.
    EXPECT_EQ(d.argument["payload"]["i"], next[t]++);
  }
  // Every emitter's 500 events arrived, with none lost or repeated.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
}

}  // namespace
