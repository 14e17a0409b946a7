// The reason texts the input layer writes into its reports and results, one
// list for the whole layer. Stored records, the caches and the callers
// compare them as text, so a text never changes once it has shipped: add a
// new one instead. (This layer has always written "canceled"; the layers
// above it write "cancelled".)
#pragma once

namespace vell::input_reason {

// Cancellation.
inline constexpr const char* kCanceled = "canceled";

// Camera RAW route.
inline constexpr const char* kLibRawSrgbFlatFieldUnsupported = "libraw_srgb_flat_field_unsupported";
inline constexpr const char* kLibRawProcessedImageUnavailable = "libraw_processed_image_unavailable";

}  // namespace vell::input_reason
