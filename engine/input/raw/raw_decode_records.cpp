#include "engine/input/raw/raw_decode_records.h"

#include "engine/input/readers/image_memory.h"
#include "engine/input/raw/raw_decode_context.h"

namespace vell {

bool ProgramCallsForRawOriginalDisplay(const RawOriginalProgram& program) {
  return program.cameraRawOriginal || program.iccRawParent || program.iccEncodedRgbParent ||
         IsPhotoIntent(program.sourceIntent);
}

bool CaptureRequestsSensorClean(const RawOriginalCapture& capture) {
  return capture.sensorCleanRequest || (capture.mode >= 1 && capture.mode <= 3);
}

bool CaptureAllowsEarlyFree(const RawOriginalCapture& capture) {
  return capture.recording && (capture.preCorrectionSharing || capture.sensorCleanRequest ||
                               capture.freeAfterProcessing || capture.mode == 1 || capture.mode == 2);
}

bool CaptureDefersLibRawCorrectedFlatField(const RawOriginalCapture& capture, bool halfSize, bool hasFlatField) {
  return halfSize && !hasFlatField && capture.active && capture.recording && !capture.sensorCleanRequest &&
         !(capture.mode >= 1 && capture.mode <= 3);
}

const char* RawDecodeProfilePath(const RawDecodeProfile& profile) {
  if (!profile.profiled) return "not_profiled";
  if (!profile.sensorPath) return "libraw_processed";
  if (profile.tiledFullBayer) return "sensor_bayer_full_tiled";
  if (profile.fullBayer) return "sensor_bayer_full";
  return "sensor_other";
}

void FinishInputDecode(DecodedInputImage& result, InputDecodeReport* report, cv::MatAllocator* allocator) {
  result.image = CopyToAllocator(result.image, allocator);
  if (report == nullptr) return;
  report->decoded = !result.image.empty();
  report->outputBytes = ImageByteSize(result.image);
}

}  // namespace vell
