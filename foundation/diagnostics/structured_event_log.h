// The structured diagnostic event log.
//
// Every diagnostic is an event: a category ("cache.storage", "qt.message"),
// a time stamp on the diagnostic clock and an ordered list of key/value text
// fields whose first key is `event`. There are no severity levels. An event
// is written as one line to standard error, to the observation file named by
// KESTRINE_OBS_LOG_FILE (if any) and handed to every registered listener.
// Emitting never fails towards the caller and is safe from any thread.
//
// Line format: "category=<category> t_ms=<ms>" then " <key>=<value>" per
// field, then a line feed. Nothing is quoted; control bytes are escaped
// (see log_text_escape.h), everything else is written as given.
//
// Conventions for emitters: categories are lower-case words joined by `_`,
// levels joined by `.`; keys are snake_case; values are already formatted
// text (numbers through text_format.h).
//
// A thread can hold its events back with an EventCaptureScope and release
// them later, in order, with FlushCapturedEvents.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vell {

struct StructuredEvent {
  std::string category;
  // Milliseconds on the diagnostic clock when the event was written; 0 while
  // it waits in a capture.
  std::int64_t t_ms = 0;
  std::vector<std::pair<std::string, std::string>> fields;
};

// One (key, value) argument of an emitting call; the event copies both.
using StructuredField = std::pair<std::string_view, std::string_view>;

using StructuredEventListener = std::function<void(const StructuredEvent&)>;

// Writes the event now, or appends it to the calling thread's capture when
// one is installed. Never throws; an event that cannot be built is dropped.
void EmitStructuredEvent(std::string_view category, std::initializer_list<StructuredField> fields);
void EmitStructuredEvent(std::string_view category, std::span<const StructuredField> fields);

// Builds the event into `capture` (t_ms 0) instead of writing it. A null
// capture does nothing. Never throws.
void AppendCapturedEvent(std::vector<StructuredEvent>* capture, std::string_view category,
                         std::initializer_list<StructuredField> fields);
void AppendCapturedEvent(std::vector<StructuredEvent>* capture, std::string_view category,
                         std::span<const StructuredField> fields);

// Moves the event into the thread's capture when one is installed;
// otherwise stamps t_ms with the current time and writes it. Never throws.
void DispatchStructuredEvent(StructuredEvent&& event);

// Dispatches every element in order (moving it out) and leaves `events`
// empty, so one list can collect and flush again. With no capture installed
// each event carries the time of its release.
void FlushCapturedEvents(std::vector<StructuredEvent>& events);

// Registers a listener for every written event and returns its id (1 for the
// first, then 2, 3...). Listeners are never removed and run on the emitting
// thread, outside any lock of the log, so they do their own locking.
int AddStructuredEventListener(StructuredEventListener listener);

// The event's line, exactly as it is written (ends with a line feed).
std::string FormatStructuredEventLine(const StructuredEvent& event);

// Writes a stamped event to standard error, the observation file and the
// listeners. A listener that throws ends that event's delivery; the
// exception propagates to the caller (EmitStructuredEvent swallows it).
void WriteStructuredEventLine(const StructuredEvent& event);

// Opens the observation file named by KESTRINE_OBS_LOG_FILE for appending;
// null when unset, empty or not openable. The log calls it once, on its
// first line, and keeps the stream for the rest of the process.
std::FILE* OpenObsLogFile();

// Holds the calling thread's events back while it lives. Installing saves
// the thread's current capture and makes this scope's vector current;
// End() (or the destructor) restores the saved one, so scopes nest. A scope
// is installed, ended and flushed on one thread.
class EventCaptureScope {
 public:
  EventCaptureScope();
  ~EventCaptureScope();
  EventCaptureScope(const EventCaptureScope&) = delete;
  EventCaptureScope& operator=(const EventCaptureScope&) = delete;

  // Restores the capture that was current before this scope; idempotent.
  void End();

  std::vector<StructuredEvent>& events() { return events_; }

 private:
  std::vector<StructuredEvent> events_;
  std::vector<StructuredEvent>* saved_ = nullptr;
  bool active_ = false;
};

}  // namespace vell
