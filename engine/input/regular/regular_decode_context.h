// What the regular-image readers need of a RAW decode context: its
// validity, its source intent, whether its input colour recipe binds an RGB
// profile, and applying that binding. Kept in one place so the readers
// stay independent of how the context is built.
#pragma once

#include <cstdint>
#include <string>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/raw/raw_input_options.h"

namespace cv {
class Mat;
}

namespace vell {

struct RawDecodeContext;
struct EncodedParentRecord;

// True when no context is given or the context is still valid; the reason
// is cleared on success.
bool RegularContextValid(const RawDecodeContext* context, std::string* reason);
std::int32_t RegularContextSourceIntent(const RawDecodeContext* context);
bool RegularContextHasRgbBinding(const RawDecodeContext* context);
// Transforms a working-domain float image through the context's bound
// input profile when the context asks for it; otherwise returns it as is.
DecodedImage RegularContextApplyInputIcc(DecodedImage image, const RawDecodeContext* context,
                                         std::string* reason);
// Marks the image as the encoded RGB parent of the context's bound profile:
// the parent key names that profile's place in the decode context, the
// recipe key its input colour recipe.
void RegularContextMarkEncodedParent(const RawDecodeContext& context, EncodedParentRecord* parent);
// The display image (8-bit sRGB, blue-green-red) of an encoded RGB image
// shown through the context's bound profile; empty on failure.
cv::Mat RegularContextEncodedRgbDisplay(const cv::Mat& unit, const RawDecodeContext& context);

}  // namespace vell

namespace vell {

// Camera RAW recognition as the regular readers need it: known RAW
// extensions, and for ".fff" (Hasselblad RAW or scanner TIFF) or unknown
// extensions a LibRaw identification.
bool RegularIsCameraRawFile(const std::string& path);

}  // namespace vell
