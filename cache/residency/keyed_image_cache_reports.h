// The diagnostic events of the project's two keyed image caches: the
// analysis decode cache ("analysis.decode_cache") and the export full-input
// cache ("cache.export_full_input"). Sizes are mebibytes with one decimal.
#pragma once

#include "cache/residency/keyed_image_cache.h"

namespace vell {

// The analysis decode cache: its budget starts at 1 byte and is set by the
// owner right after construction; no entry limit.
inline constexpr std::uint64_t kAnalysisDecodeCacheInitialBudget = 1;
// The export full-input cache holds one full-resolution input of 1.5 GiB at
// most and is never re-budgeted.
inline constexpr std::uint64_t kExportFullInputCacheBudget = 1610612736;
inline constexpr std::uint64_t kExportFullInputCacheEntryLimit = 1;

// hit and store: w, h, mb, entries, cache_mb; evict: mb, entries, cache_mb;
// wait and drop_stale: the event name alone.
KeyedImageCache::Observer MakeAnalysisDecodeCacheObserver();

// Every kind: event ("hit", "wait", "store", "evict", else "drop_stale"),
// w, h, mb, entries, resident_mb.
KeyedImageCache::Observer MakeExportFullInputCacheObserver();

// Reports what a Clear() of the export full-input cache dropped, only when
// it dropped entries or pending marks. A null reason is written "clear".
void ReportExportFullInputClear(const KeyedImageCacheClearCounts& counts, const char* reason);

}  // namespace vell
