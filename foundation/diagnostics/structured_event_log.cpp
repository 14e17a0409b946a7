#include "foundation/diagnostics/structured_event_log.h"

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "foundation/diagnostics/diagnostic_clock.h"
#include "foundation/diagnostics/log_text_escape.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

struct ListenerRegistry {
  std::mutex mutex;
  std::unordered_map<int, StructuredEventListener> listeners;
  int next_id = 1;
};

// Never destroyed: Qt and other libraries may still log while the process
// runs its static destructors, and a destroyed registry would then be used.
ListenerRegistry& Registry() {
  static ListenerRegistry* const registry = new ListenerRegistry();
  return *registry;
}

thread_local std::vector<StructuredEvent>* t_capture = nullptr;

StructuredEvent BuildEvent(std::string_view category, std::span<const StructuredField> fields) {
  StructuredEvent event;
  event.category.assign(category);
  event.fields.reserve(fields.size());
  for (const auto& [key, value] : fields) event.fields.emplace_back(std::string(key), std::string(value));
  return event;
}

void Emit(std::string_view category, std::span<const StructuredField> fields) noexcept {
  try {
    if (t_capture != nullptr) {
      t_capture->push_back(BuildEvent(category, fields));
      return;
    }
    StructuredEvent event = BuildEvent(category, fields);
    event.t_ms = ElapsedDiagnosticMs();
    WriteStructuredEventLine(event);
  } catch (...) {
    // The log never fails towards its callers: the event is dropped.
  }
}

void AppendCaptured(std::vector<StructuredEvent>* capture, std::string_view category,
                    std::span<const StructuredField> fields) noexcept {
  if (capture == nullptr) return;
  try {
    capture->push_back(BuildEvent(category, fields));
  } catch (...) {
  }
}

std::span<const StructuredField> AsSpan(std::initializer_list<StructuredField> fields) {
  return {fields.begin(), fields.size()};
}

}  // namespace

void EmitStructuredEvent(std::string_view category, std::initializer_list<StructuredField> fields) {
  Emit(category, AsSpan(fields));
}

void EmitStructuredEvent(std::string_view category, std::span<const StructuredField> fields) {
  Emit(category, fields);
}

void AppendCapturedEvent(std::vector<StructuredEvent>* capture, std::string_view category,
                         std::initializer_list<StructuredField> fields) {
  AppendCaptured(capture, category, AsSpan(fields));
}

void AppendCapturedEvent(std::vector<StructuredEvent>* capture, std::string_view category,
                         std::span<const StructuredField> fields) {
  AppendCaptured(capture, category, fields);
}

void DispatchStructuredEvent(StructuredEvent&& event) {
  try {
    if (t_capture != nullptr) {
      t_capture->push_back(std::move(event));
      return;
    }
    event.t_ms = ElapsedDiagnosticMs();
    WriteStructuredEventLine(event);
  } catch (...) {
  }
}

void FlushCapturedEvents(std::vector<StructuredEvent>& events) {
  for (auto& event : events) DispatchStructuredEvent(std::move(event));
  events.clear();
}

int AddStructuredEventListener(StructuredEventListener listener) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const int id = registry.next_id++;
  registry.listeners.emplace(id, std::move(listener));
  return id;
}

std::string FormatStructuredEventLine(const StructuredEvent& event) {
  std::string line;
  line.reserve(256);
  line.append("category=");
  AppendEscapedLogText(line, event.category);
  line.append(" t_ms=");
  line.append(FormatInteger(event.t_ms));
  for (const auto& [key, value] : event.fields) {
    line.push_back(' ');
    AppendEscapedLogText(line, key);
    line.push_back('=');
    AppendEscapedLogText(line, value);
  }
  line.push_back('\n');
  return line;
}

std::FILE* OpenObsLogFile() {
  const char* path = std::getenv("KESTRINE_OBS_LOG_FILE");
  if (path == nullptr || path[0] == '\0') return nullptr;
  return std::fopen(path, "ae");
}

void WriteStructuredEventLine(const StructuredEvent& event) {
  const std::string line = FormatStructuredEventLine(event);
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);

  static std::FILE* const obs_file = OpenObsLogFile();
  if (obs_file != nullptr) {
    std::fputs(line.c_str(), obs_file);
    std::fflush(obs_file);
  }

  std::vector<StructuredEventListener> listeners;
  {
    auto& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    listeners.reserve(registry.listeners.size());
    for (const auto& entry : registry.listeners) listeners.push_back(entry.second);
  }
  for (const auto& listener : listeners) listener(event);
}

EventCaptureScope::EventCaptureScope() : saved_(t_capture), active_(true) { t_capture = &events_; }

EventCaptureScope::~EventCaptureScope() { End(); }

void EventCaptureScope::End() {
  if (!active_) return;
  t_capture = saved_;
  active_ = false;
}

}  // namespace vell
