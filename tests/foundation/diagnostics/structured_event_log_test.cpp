#include "foundation/diagnostics/structured_event_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/diagnostics/diagnostic_clock.h"
#include "tests/support/death_test_folder.h"

namespace vell {
namespace {

// Records every written event of the categories a test asks for. Listeners
// live until process exit, so one recorder serves all tests.
class EventRecorder {
 public:
  static EventRecorder& Instance() {
    static EventRecorder* const recorder = [] {
      auto* created = new EventRecorder();
      AddStructuredEventListener([created](const StructuredEvent& event) { created->Record(event); });
      return created;
    }();
    return *recorder;
  }

  // Events of `category` written so far, removed from the recorder.
  std::vector<StructuredEvent> Take(const std::string& category) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<StructuredEvent> taken;
    auto keep = events_.begin();
    for (auto& event : events_) {
      if (event.category == category) {
        taken.push_back(std::move(event));
      } else {
        *keep++ = std::move(event);
      }
    }
    events_.erase(keep, events_.end());
    return taken;
  }

 private:
  void Record(const StructuredEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }

  std::mutex mutex_;
  std::vector<StructuredEvent> events_;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(StructuredEventLine, FormatsFieldsInOrderAndEscapesOnlyControlBytes) {
  struct Case {
    const char* name;
    StructuredEvent event;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no fields ends with the time stamp", {"memory.scavenge", 1520, {}}, "category=memory.scavenge t_ms=1520\n"},
      {"fields in the given order",
       {"memory.scavenge", 1520, {{"event", "run"}, {"phase", "export_finish"}}},
       "category=memory.scavenge t_ms=1520 event=run phase=export_finish\n"},
      {"blanks and equals signs unquoted",
       {"project.open", 0, {{"event", "start"}, {"path", "/Film rolls/a=b.kestrine"}}},
       "category=project.open t_ms=0 event=start path=/Film rolls/a=b.kestrine\n"},
      {"empty values keep their key",
       {"cache.storage", 7, {{"event", "scan"}, {"reason", ""}, {"count", "3"}, {"tail", ""}}},
       "category=cache.storage t_ms=7 event=scan reason= count=3 tail=\n"},
      {"a line feed cannot forge a line",
       {"project.open", 9, {{"event", "start"}, {"path", "/x\ncategory=diag.crash kind=signal signal=11"}}},
       "category=project.open t_ms=9 event=start path=/x\\ncategory=diag.crash kind=signal signal=11\n"},
      {"other control bytes",
       {"qt.message", 1, {{"event", "x"}, {"detail", std::string("a\rb\tc\0d\x1b" "e\x7f" "f", 11)}}},
       "category=qt.message t_ms=1 event=x detail=a\\rb\\tc\\x00d\\x1be\\x7ff\n"},
      {"backslashes and UTF-8 unchanged",
       {"project.open", 2, {{"event", "start"}, {"path", "C:\\Rolle \xc3\x98ko\\n"}}},
       "category=project.open t_ms=2 event=start path=C:\\Rolle \xc3\x98ko\\n\n"},
      {"control bytes in keys and category",
       {"bad\ncat", 3, {{"k\r", "v"}}},
       "category=bad\\ncat t_ms=3 k\\r=v\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = FormatStructuredEventLine(c.event);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  }
}

TEST(StructuredEventLog, EmittedEventReachesListenersStampedWithFieldsInOrder) {
  auto& recorder = EventRecorder::Instance();
  const std::int64_t before = ElapsedDiagnosticMs();
  const std::string frame = "12";
  EmitStructuredEvent("test.emit", {{"event", "start"}, {"frame", frame}, {"note", "a b=c"}});
  const std::int64_t after = ElapsedDiagnosticMs();

  const auto events = recorder.Take("test.emit");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "start"}, {"frame", "12"}, {"note", "a b=c"}}));
  EXPECT_GE(events[0].t_ms, before);
  EXPECT_LE(events[0].t_ms, after);

  // The dynamic form takes a prepared list of fields.
  const std::vector<StructuredField> fields = {{"event", "stop"}};
  EmitStructuredEvent("test.emit", std::span<const StructuredField>(fields));
  ASSERT_EQ(recorder.Take("test.emit").size(), 1u);
}

TEST(StructuredEventLog, ListenerIdsStartAtOneAndCountUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the first listener gets id 1.
  EXPECT_EXIT(
      {
        const int first = AddStructuredEventListener([](const StructuredEvent&) {});
        const int second = AddStructuredEventListener([](const StructuredEvent&) {});
        std::exit(first == 1 && second == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  const int a = AddStructuredEventListener([](const StructuredEvent&) {});
  const int b = AddStructuredEventListener([](const StructuredEvent&) {});
  EXPECT_EQ(b, a + 1);
}

TEST(StructuredEventLog, ThrowingListenerNeitherReachesCallerNorStopsLaterEvents) {
  auto& recorder = EventRecorder::Instance();
  AddStructuredEventListener([](const StructuredEvent& event) {
    if (event.category == "test.throwing" && event.fields.at(0).second == "boom") {
      throw std::runtime_error("listener failure");
    }
  });
  EXPECT_NO_THROW(EmitStructuredEvent("test.throwing", {{"event", "boom"}}));
  EmitStructuredEvent("test.throwing", {{"event", "after"}});
  const auto events = recorder.Take("test.throwing");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().fields, (Fields{{"event", "after"}}));
}

TEST(EventCapture, HeldEventsReachNoSinkAndCarryTheTimeOfTheirRelease) {
  auto& recorder = EventRecorder::Instance();
  EventCaptureScope scope;
  EmitStructuredEvent("test.capture", {{"event", "held"}, {"n", "1"}});
  EmitStructuredEvent("test.capture", {{"event", "held"}, {"n", "2"}});
  EXPECT_TRUE(recorder.Take("test.capture").empty());
  ASSERT_EQ(scope.events().size(), 2u);
  EXPECT_EQ(scope.events()[0].t_ms, 0);
  EXPECT_EQ(scope.events()[1].fields, (Fields{{"event", "held"}, {"n", "2"}}));

  scope.End();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const std::int64_t release = ElapsedDiagnosticMs();
  FlushCapturedEvents(scope.events());
  EXPECT_TRUE(scope.events().empty());
  // A second flush of the same list writes nothing again.
  FlushCapturedEvents(scope.events());

  const auto events = recorder.Take("test.capture");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].fields, (Fields{{"event", "held"}, {"n", "1"}}));
  EXPECT_EQ(events[1].fields, (Fields{{"event", "held"}, {"n", "2"}}));
  EXPECT_GE(events[0].t_ms, release);
}

TEST(EventCapture, InnerScopeReleasedUnderOuterScopeLandsInOuterVector) {
  auto& recorder = EventRecorder::Instance();
  EventCaptureScope outer;
  EmitStructuredEvent("test.nested", {{"event", "a"}});
  {
    EventCaptureScope inner;
    EmitStructuredEvent("test.nested", {{"event", "b"}});
    inner.End();
    EmitStructuredEvent("test.nested", {{"event", "c"}});
    FlushCapturedEvents(inner.events());
  }
  outer.End();
  EXPECT_TRUE(recorder.Take("test.nested").empty());

  std::vector<std::string> order;
  for (const auto& event : outer.events()) {
    order.push_back(event.fields.at(0).second);
    EXPECT_EQ(event.t_ms, 0);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b"}));
}

TEST(EventCapture, CaptureBelongsToOneThread) {
  auto& recorder = EventRecorder::Instance();
  EventCaptureScope scope;
  std::thread([] { EmitStructuredEvent("test.thread", {{"event", "other_thread"}}); }).join();
  EXPECT_TRUE(scope.events().empty());
  EXPECT_EQ(recorder.Take("test.thread").size(), 1u);
}

TEST(EventCapture, AppendAndDispatchBuildEventsWithoutWritingEarly) {
  auto& recorder = EventRecorder::Instance();
  AppendCapturedEvent(nullptr, "test.append", {{"event", "dropped"}});

  std::vector<StructuredEvent> held;
  AppendCapturedEvent(&held, "test.append", {{"event", "built"}, {"key", "v"}});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].category, "test.append");
  EXPECT_EQ(held[0].t_ms, 0);
  EXPECT_TRUE(recorder.Take("test.append").empty());

  // Dispatch stamps the time now, replacing whatever the event held.
  StructuredEvent event = held[0];
  event.t_ms = -5;
  const std::int64_t before = ElapsedDiagnosticMs();
  DispatchStructuredEvent(std::move(event));
  const auto written = recorder.Take("test.append");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_GE(written[0].t_ms, before);
  EXPECT_EQ(written[0].fields, (Fields{{"event", "built"}, {"key", "v"}}));
}

TEST(ObservationFile, LinesAppendToExistingFileChosenOnceForTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::DeathTestFolder folder;
  const auto obs = folder.path() / "obs.log";
  const auto later = folder.path() / "later.log";
  { std::ofstream(obs, std::ios::binary) << "previous content\n"; }

  EXPECT_EXIT(
      {
        ::setenv("KESTRINE_OBS_LOG_FILE", obs.c_str(), 1);
        EmitStructuredEvent("test.obs", {{"event", "first"}});
        ::setenv("KESTRINE_OBS_LOG_FILE", later.c_str(), 1);
        EmitStructuredEvent("test.obs", {{"event", "second"}, {"path", "a\nb"}});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "category=test.obs t_ms=[0-9]+ event=first");

  const std::string text = ReadFile(obs);
  const std::string first_prefix = "previous content\ncategory=test.obs t_ms=";
  ASSERT_EQ(text.compare(0, first_prefix.size(), first_prefix), 0) << text;
  EXPECT_NE(text.find(" event=first\ncategory=test.obs t_ms="), std::string::npos) << text;
  EXPECT_NE(text.find(" event=second path=a\\nb\n"), std::string::npos) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_FALSE(std::filesystem::exists(later));
}

TEST(ObservationFile, UnusablePathLeavesStandardErrorAndListeners) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::DeathTestFolder folder;
  const auto missing = folder.path() / "missing" / "obs.log";
  for (const std::string& value : {std::string(), missing.string()}) {
    SCOPED_TRACE(value);
    EXPECT_EXIT(
        {
          ::setenv("KESTRINE_OBS_LOG_FILE", value.c_str(), 1);
          static bool heard = false;
          AddStructuredEventListener([](const StructuredEvent&) { heard = true; });
          EmitStructuredEvent("test.obs_missing", {{"event", "still_written"}});
          std::exit(heard ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "category=test.obs_missing t_ms=[0-9]+ event=still_written");
  }
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));
}

}  // namespace
}  // namespace vell
