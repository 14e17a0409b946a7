#include "cache/residency/keyed_image_cache_reports.h"

#include <string>
#include <string_view>

#include "foundation/memory/memory_diagnostics.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr std::string_view kAnalysisCategory = "analysis.decode_cache";
constexpr std::string_view kExportCategory = "cache.export_full_input";

void EmitAnalysisEvent(const KeyedImageCacheEvent& event) {
  const std::string width = FormatInteger(event.width);
  const std::string height = FormatInteger(event.height);
  const std::string mebibytes = FormatMebibytes(event.bytes);
  const std::string entries = FormatUnsigned(event.entries);
  const std::string cacheMebibytes = FormatMebibytes(event.totalBytes);
  switch (event.kind) {
    case kKeyedImageHit:
    case kKeyedImageStore:
      EmitStructuredEvent(kAnalysisCategory, {{"event", event.kind == kKeyedImageHit ? "hit" : "store"},
                                              {"w", width},
                                              {"h", height},
                                              {"mb", mebibytes},
                                              {"entries", entries},
                                              {"cache_mb", cacheMebibytes}});
      break;
    case kKeyedImageEvict:
      EmitStructuredEvent(kAnalysisCategory,
                          {{"event", "evict"}, {"mb", mebibytes}, {"entries", entries}, {"cache_mb", cacheMebibytes}});
      break;
    case kKeyedImageWait:
      EmitStructuredEvent(kAnalysisCategory, {{"event", "wait"}});
      break;
    case kKeyedImageDropStale:
      EmitStructuredEvent(kAnalysisCategory, {{"event", "drop_stale"}});
      break;
    default:
      break;
  }
}

std::string_view ExportEventName(std::int32_t kind) {
  switch (kind) {
    case kKeyedImageHit: return "hit";
    case kKeyedImageWait: return "wait";
    case kKeyedImageStore: return "store";
    case kKeyedImageEvict: return "evict";
    default: return "drop_stale";
  }
}

void EmitExportEvent(const KeyedImageCacheEvent& event) {
  const std::string width = FormatInteger(event.width);
  const std::string height = FormatInteger(event.height);
  const std::string mebibytes = FormatMebibytes(event.bytes);
  const std::string entries = FormatUnsigned(event.entries);
  const std::string residentMebibytes = FormatMebibytes(event.totalBytes);
  EmitStructuredEvent(kExportCategory, {{"event", ExportEventName(event.kind)},
                                        {"w", width},
                                        {"h", height},
                                        {"mb", mebibytes},
                                        {"entries", entries},
                                        {"resident_mb", residentMebibytes}});
}

}  // namespace

KeyedImageCache::Observer MakeAnalysisDecodeCacheObserver() { return EmitAnalysisEvent; }

KeyedImageCache::Observer MakeExportFullInputCacheObserver() { return EmitExportEvent; }

void ReportExportFullInputClear(const KeyedImageCacheClearCounts& counts, const char* reason) {
  if (counts.entries == 0 && counts.pending == 0) return;
  const std::string entries = FormatUnsigned(counts.entries);
  const std::string inflight = FormatUnsigned(counts.pending);
  const std::string released = FormatMebibytes(counts.totalBytes);
  EmitStructuredEvent(kExportCategory, {{"event", "clear"},
                                        {"reason", reason != nullptr ? reason : "clear"},
                                        {"entries", entries},
                                        {"inflight", inflight},
                                        {"released_mb", released}});
}

}  // namespace vell
