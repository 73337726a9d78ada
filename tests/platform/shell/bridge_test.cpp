#include "platform/shell/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codec/json_writer.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Records what the bridge sends to the page.
class FakePage : public PageSink {
 public:
  struct Settled {
    int64_t id;
    bool ok;
    std::string payload;
  };

  void DeliverEvents(std::vector<PageEvent> batch) override {
    std::lock_guard lock(mu_);
    std::vector<std::string> call;
    for (const auto& event : batch) call.push_back(event.name + " " + event.items_json);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  void SettleCall(int64_t id, bool ok, std::string payload) override {
    std::lock_guard lock(mu_);
    settled_.push_back({id, ok, std::move(payload)});
    cv_.notify_all();
  }
  void BeginWindowDrag() override {
    std::lock_guard lock(mu_);
    ++drags_;
  }

  // Every event the page got, in delivery order.
  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    std::vector<std::string> all;
    for (const auto& call : calls_) all.insert(all.end(), call.begin(), call.end());
    return all;
  }
  // The calls into the page, each with its events.
  std::vector<std::vector<std::string>> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Settled> WaitSettled(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return settled_.size() >= n; });
    return settled_;
  }
  int drags() {
    std::lock_guard lock(mu_);
    return drags_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<std::string>> calls_;
  std::vector<Settled> settled_;
  int drags_ = 0;
};

// Collects the items of every call of a back-end listener.
class Heard {
 public:
  Listener listener() {
    return [this](const Items& items) {
      std::lock_guard lock(mu_);
      calls_.push_back(items);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  std::vector<Items> Wait(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Items> calls_;
  std::vector<std::thread::id> threads_;
};

std::string Json(const codec::Value& v) {
  auto r = codec::Marshal(v);
  return r ? *r : "<" + r.error().text + ">";
}

TEST(BridgeTest, BackEndEmitReachesListenersUnchangedOnThreadsOfTheirOwnThenThePage) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  Heard heard;
  bridge.On("updateFrequency", heard.listener());

  // Two listeners that each wait for the other to start can only both
  // finish when each runs on a thread of its own, not on the emitter's.
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, met = 0;
  auto meet = [&](const Items&) {
    std::unique_lock lock(mu);
    ++started;
    cv.notify_all();
    if (cv.wait_for(lock, 10s, [&] { return started >= 2; })) ++met;
    cv.notify_all();
  };
  bridge.On("updateFrequency", meet);
  bridge.On("updateFrequency", meet);

  bridge.Emit("updateFrequency", {codec::Value(uint32_t{5})});
  auto calls = heard.Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 1u);
  EXPECT_EQ(calls[0][0].kind(), codec::Value::Kind::kUint);  // unchanged, not a double
  EXPECT_EQ(calls[0][0].AsUint(), 5u);
  EXPECT_NE(heard.threads()[0], std::this_thread::get_id());
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return met == 2; }));
  }
  EXPECT_EQ(page.events(), (std::vector<std::string>{"updateFrequency [5]"}));
}

TEST(BridgeTest, ItemsThatCannotBeEncodedReachOnlyTheBackEnd) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  Heard heard;
  bridge.On("AlertNotify", heard.listener());
  bridge.Emit("AlertNotify", {codec::Value("rule"), codec::Value(std::numeric_limits<double>::infinity())});
  ASSERT_EQ(heard.Wait(1).size(), 1u);
  EXPECT_TRUE(page.events().empty());
  // An event nobody listens to still goes to the page (which drops it when
  // it has no listener either): nothing is queued here.
  bridge.Emit("nobody", {});
  EXPECT_EQ(page.events(), (std::vector<std::string>{"nobody []"}));
}

TEST(BridgeTest, PageEmitReachesTheBackEndJsonDecoded) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  Heard heard;
  bridge.On("theme-change", heard.listener());
  bridge.HandleMessage(
      R"({"type":"emit","name":"theme-change","items":["dark",3,{"b":1,"a":[true,null]}]})");
  auto calls = heard.Wait(1);
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].size(), 3u);
  EXPECT_EQ(calls[0][0].AsString(), "dark");
  EXPECT_EQ(calls[0][1].kind(), codec::Value::Kind::kDouble);  // numbers as doubles
  EXPECT_EQ(Json(calls[0][2]), R"({"a":[true,null],"b":1})");     // objects as maps
  // The page's own emit is not sent back to the page.
  EXPECT_TRUE(page.events().empty());
}

TEST(BridgeTest, OffAndUnsubscribeRemoveBackEndListeners) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  Heard kept, dropped, unsubscribed;
  bridge.On("saveAlert", dropped.listener());
  bridge.On("saveAlert", dropped.listener());
  auto unsubscribe = bridge.On("updateFrequency", unsubscribed.listener());
  bridge.On("updateFrequency", kept.listener());

  // The page removed all its listeners of these names.
  bridge.HandleMessage(R"({"type":"off","names":["saveAlert","unknown"]})");
  unsubscribe();
  unsubscribe();  // a second call does nothing

  bridge.Emit("saveAlert", {codec::Value("x")});
  bridge.Emit("updateFrequency", {codec::Value(1)});
  ASSERT_EQ(kept.Wait(1).size(), 1u);
  std::this_thread::sleep_for(50ms);  // give any wrongly started listener time to show
  EXPECT_TRUE(dropped.threads().empty());
  EXPECT_TRUE(unsubscribed.threads().empty());

  // Off from the back end, and later listeners of the same name still work.
  bridge.Off("updateFrequency");
  Heard later;
  bridge.On("updateFrequency", later.listener());
  bridge.Emit("updateFrequency", {codec::Value(2)});
  ASSERT_EQ(later.Wait(1).size(), 1u);
  EXPECT_EQ(kept.threads().size(), 1u);
}

TEST(BridgeTest, CallsRunOnThreadsOfTheirOwnAndSettleThroughThePage) {
  FakePage page;
  auto app = std::make_shared<Bindings>("App");
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  app->Bind("Slow", [gate]() -> utils::Result<codec::Value> {
    gate.wait();
    return codec::Value("slow");
  });
  app->Bind<std::string>("Echo", [](const std::string& s) -> utils::Result<codec::Value> { return codec::Value(s); });
  Bridge bridge(app, &page);

  bridge.HandleMessage(R"({"type":"call","id":1,"method":"Slow","args":[]})");
  // A slow call does not hold up the next one.
  bridge.HandleMessage(R"({"type":"call","id":2,"method":"Echo","args":["<\/script>"]})");
  auto settled = page.WaitSettled(1);
  ASSERT_EQ(settled.size(), 1u);
  EXPECT_EQ(settled[0].id, 2);
  EXPECT_TRUE(settled[0].ok);
  EXPECT_EQ(settled[0].payload, R"("</script>")");
  release.set_value();
  settled = page.WaitSettled(2);
  ASSERT_EQ(settled.size(), 2u);
  EXPECT_EQ(settled[1].id, 1);
  EXPECT_EQ(settled[1].payload, R"("slow")");

  // Rejections the bridge gives itself.
  bridge.HandleMessage(R"({"type":"call","id":3,"method":"Echo","args":{"a":1}})");
  bridge.HandleMessage(R"({"type":"call","id":4,"args":[]})");
  bridge.HandleMessage(R"({"type":"call","id":5,"method":"Echo"})");
  settled = page.WaitSettled(5);
  ASSERT_EQ(settled.size(), 5u);
  std::map<int64_t, std::string> rejected;
  for (const auto& s : settled)
    if (!s.ok) rejected[s.id] = s.payload;
  EXPECT_EQ(rejected[3], "error parsing arguments: arguments are not a list");
  EXPECT_EQ(rejected[4], "a call must name a method");
  EXPECT_EQ(rejected[5], "error parsing arguments: expected 1 argument, got 0");
}

TEST(BridgeTest, MalformedMessagesAreDropped) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  for (const char* text : {"", "not json", "[]", "{}", R"({"type":7})", R"({"type":"call"})",
                           R"({"type":"call","id":"x"})", R"({"type":"emit"})", R"({"type":"off"})",
                           R"({"type":"unknown"})"})
    bridge.HandleMessage(text);
  bridge.HandleMessage(R"({"type":"drag"})");
  EXPECT_EQ(page.drags(), 1);
  EXPECT_TRUE(page.events().empty());
  EXPECT_TRUE(page.WaitSettled(0).empty());
}

TEST(BridgeTest, EventOperationsWithoutAContextDoNothing) {
  EventsEmit(nullptr, "updateFrequency", {codec::Value(1)});
  auto off = EventsOn(nullptr, "saveAlert", [](const Items&) {});
  off();
  { EventRun run(nullptr, "updateMonitorDataList"); }
  SUCCEED();
}

constexpr char kData[] = "updateMonitorDataList";

Items Group(const std::string& group) { return {codec::Value::Map({{"MetricGroup", group}})}; }

// The page's record of a data event with the payload Group(group).
std::string DataEvent(const std::string& group) {
  return std::string(kData) + R"( [{"MetricGroup":")" + group + R"("}])";
}

TEST(BridgeTest, ARunReachesThePageInOneCallInEmitOrderWhileOtherEventsGoAtOnce) {
  FakePage page;
  auto app = std::make_shared<Bindings>("App");
  app->Bind("GetConfig", []() -> utils::Result<codec::Value> { return codec::Value(1); });
  Bridge bridge(app, &page);
  Heard heard;
  bridge.On(kData, heard.listener());

  bridge.OpenRun(kData);
  bridge.Emit(kData, Group("cpu"));
  bridge.Emit(kData, Group("memory"));
  bridge.Emit(kData, Group("memory"));  // the same payload twice stays two events
  bridge.Emit(kData, {codec::Value(std::numeric_limits<double>::infinity())});
  bridge.Emit(kData, Group("disk"));
  // The back end hears every emit at once, the one the encoder refuses too.
  EXPECT_EQ(heard.Wait(5).size(), 5u);
  // Not held behind the run: another event and a call's reply.
  bridge.Emit("AlertNotify", {codec::Value("rule")});
  bridge.HandleMessage(R"({"type":"call","id":1,"method":"GetConfig","args":[]})");
  ASSERT_EQ(page.WaitSettled(1).size(), 1u);
  EXPECT_EQ(page.calls(), (std::vector<std::vector<std::string>>{{R"(AlertNotify ["rule"])"}}));

  bridge.CloseRun(kData);
  bridge.CloseRun(kData);  // one close too many does nothing
  auto calls = page.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{DataEvent("cpu"), DataEvent("memory"),
                                                DataEvent("memory"), DataEvent("disk")}));

  // A run that emitted nothing makes no call; after a run, events go at once.
  { EventRun empty(&bridge, kData); }
  bridge.Emit(kData, Group("net"));
  calls = page.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], std::vector<std::string>{DataEvent("net")});

  // A run left by an exception still hands over what it held.
  try {
    EventRun thrown(&bridge, kData);
    bridge.Emit(kData, Group("process"));
    throw std::runtime_error("collector failed");
  } catch (const std::runtime_error&) {
  }
  calls = page.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3], std::vector<std::string>{DataEvent("process")});
  EXPECT_EQ(heard.Wait(7).size(), 7u);  // no listener thread outlives `heard`
}

TEST(BridgeTest, OverlappingRunsKeepEmitOrderAndLoseNothing) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  auto emit = [&](const std::string& group) { bridge.Emit(kData, Group(group)); };

  bridge.OpenRun(kData);  // a slow run
  emit("a1");
  emit("a2");
  bridge.OpenRun(kData);  // the next starts before it ends: what waits goes now
  emit("b1");
  emit("a3");
  bridge.CloseRun(kData);  // the quick one ends first
  emit("a4");
  bridge.CloseRun(kData);
  emit("after");

  EXPECT_EQ(page.calls(), (std::vector<std::vector<std::string>>{
                              {DataEvent("a1"), DataEvent("a2")},
                              {DataEvent("b1"), DataEvent("a3")},
                              {DataEvent("a4")},
                              {DataEvent("after")},
                          }));
}

TEST(BridgeTest, ConcurrentEmitsDuringRunsArriveOnceInEachEmittersOrder) {
  FakePage page;
  Bridge bridge(nullptr, &page);
  constexpr int kThreads = 4, kEach = 200;
  std::atomic<int> emitting{kThreads};
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) bridge.Emit(kData, {codec::Value(t), codec::Value(i)});
      --emitting;
    });
  }
  // Runs open and close, overlapping by one, while the emitters go on.
  while (emitting > 0) {
    EventRun outer(&bridge, kData);
    EventRun inner(&bridge, kData);
  }
  for (auto& e : emitters) e.join();

  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& event : page.events()) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(event.c_str(), "updateMonitorDataList [%d,%d]", &t, &i), 2) << event;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(BridgeTest, ABatchIsOneJsonListOfNameAndItems) {
  EXPECT_EQ(EncodeEvents({}), "[]");
  EXPECT_EQ(EncodeEvents({{"a\"\n", R"([1,{"k":"v"}])"}, {"b", "[]"}}),
            R"([["a\"\n",[1,{"k":"v"}]],["b",[]]])");
}

TEST(BridgeTest, HeadScriptsCarryTheObjectsMethods) {
  FakePage page;
  auto app = std::make_shared<Bindings>("App");
  app->Bind("GetConfig", []() -> utils::Result<codec::Value> { return codec::Value(); });
  app->Bind("GetAlerts", []() -> utils::Result<codec::Value> { return codec::Value(); });
  Bridge bridge(app, &page);
  auto scripts = bridge.HeadScripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("messageHandlers"), std::string::npos);
  EXPECT_TRUE(scripts[1].ends_with(R"(("App", ["GetAlerts","GetConfig"]);)")) << scripts[1];
}

}  // namespace
}  // namespace shell
