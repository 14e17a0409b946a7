#include "engine/input/replay/input_preview.h"

#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "engine/input/replay/raw_original_display.h"

namespace vell {

cv::Mat MakeInputPreview(const DecodedImage& image, const RawDecodeContext* context) {
  if (image.image.empty()) return {};
  if (context && (context->sourceIntent == kRawIntentPhotoMetadataWb ||
                  context->sourceIntent == kRawIntentPhotoTrichromeDeviceRgb) &&
      image.domain == kDomainWorking) {
    RawOriginalProgram program;  // metadata white balance 1, 1, 1 and no stages
    program.cameraRawOriginal = true;
    program.primaryDomainKey = context->primaryDomainKey;
    return PrepareRawOriginalInput(DecodedInputImage{image.image, 1, 0}, program, context);
  }
  return LinearToDisplay8(image, context);
}

}  // namespace vell
