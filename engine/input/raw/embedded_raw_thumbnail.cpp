#include "engine/input/raw/embedded_raw_thumbnail.h"

#include <algorithm>
#include <memory>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/raw/raw_thumbnail_choice.h"
#include "engine/input/raw/libraw_decode_pipeline.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/replay/raw_original_display.h"

namespace vell {
namespace {

// A heap processor (LibRaw's state is large) recycled and destroyed on
// every path.
class ScopedRaw {
 public:
  ScopedRaw() : raw_(std::make_unique<VellLibRaw>()) {}
  ~ScopedRaw() { raw_->recycle(); }
  ScopedRaw(const ScopedRaw&) = delete;
  ScopedRaw& operator=(const ScopedRaw&) = delete;
  VellLibRaw& get() { return *raw_; }

 private:
  std::unique_ptr<VellLibRaw> raw_;
};

// A decode context asks for the rendered original, which no embedded
// thumbnail shows.
bool ContextWantsRenderedOriginal(const RawDecodeContext* context) {
  return !BuildRawOriginalIdentity(context).empty();
}

// The thumbnail for `targetEdge` of an opened file: a list index, or -1 for
// the main thumbnail, whose decode may be reduced only when it is a JPEG.
struct ThumbnailChoice {
  int index = -1;
  bool allowScaling = false;
};

ThumbnailChoice ChooseThumbnail(LibRaw& raw, int targetEdge) {
  ThumbnailChoice choice;
  choice.index = ChooseRawThumbnail(raw, targetEdge);
  choice.allowScaling = choice.index >= 0 || raw.is_jpeg_thumb() != 0;
  return choice;
}

bool WithinBudget(std::uint64_t estimate, std::uint64_t budget) {
  return estimate != kThumbnailEstimateUnknown && estimate <= budget;
}

}  // namespace

int EmbeddedJpegDecodeFlag(int longEdge, int targetEdge) {
  if (targetEdge < 1) return cv::IMREAD_COLOR;
  if ((longEdge >> 3) >= targetEdge) return cv::IMREAD_REDUCED_COLOR_8;
  if ((longEdge >> 2) >= targetEdge) return cv::IMREAD_REDUCED_COLOR_4;
  if ((longEdge >> 1) >= targetEdge) return cv::IMREAD_REDUCED_COLOR_2;
  return cv::IMREAD_COLOR;
}

std::uint64_t EstimateEmbeddedRawThumbnailCost(const std::filesystem::path& path, int targetEdge,
                                               const RawDecodeContext* context) {
  if (ContextWantsRenderedOriginal(context)) return 0;
  const std::string text = path.string();
  if (!IsCameraRawFile(text)) return kThumbnailEstimateUnknown;
  ScopedRaw scoped;
  LibRaw& raw = scoped.get();
  if (OpenRawWithPixelShiftMerge(raw, text, nullptr, false) != LIBRAW_SUCCESS) return kThumbnailEstimateUnknown;
  const ThumbnailChoice choice = ChooseThumbnail(raw, targetEdge);
  return EstimateThumbnailDecodeBytes(raw, text, targetEdge, choice.allowScaling, choice.index);
}

cv::Mat DecodeEmbeddedRawThumbnail(const std::filesystem::path& path, int targetEdge, std::uint64_t budget,
                                   const RawDecodeContext* context) {
  if (ContextWantsRenderedOriginal(context)) return {};
  const std::string text = path.string();
  if (!IsCameraRawFile(text)) return {};
  ScopedRaw scoped;
  LibRaw& raw = scoped.get();
  if (OpenRawWithPixelShiftMerge(raw, text, nullptr, false) != LIBRAW_SUCCESS) return {};
  const ThumbnailChoice choice = ChooseThumbnail(raw, targetEdge);
  if (!WithinBudget(EstimateThumbnailDecodeBytes(raw, text, targetEdge, choice.allowScaling, choice.index), budget)) {
    return {};
  }
  const int status =
      choice.index < 0 ? raw.unpack_thumb() : libraw_compat::UnpackListedThumbnail(raw, choice.index);
  if (status != LIBRAW_SUCCESS) return {};

  const libraw_thumbnail_t& thumb = raw.imgdata.thumbnail;
  if (thumb.thumb == nullptr || thumb.tlength == 0) return {};
  const bool jpeg = thumb.tformat == LIBRAW_THUMBNAIL_JPEG;
  if (!WithinBudget(EstimateThumbnailDecodeBytes(raw, text, targetEdge, jpeg, choice.index), budget)) return {};

  if (thumb.tformat == LIBRAW_THUMBNAIL_BITMAP) {
    // Only three-channel data that really holds width x height pixels is
    // wrapped; anything shorter would be read past its end.
    const std::uint64_t needed = static_cast<std::uint64_t>(thumb.twidth) * thumb.theight * 3;
    if (thumb.tcolors != 3 || thumb.twidth == 0 || thumb.theight == 0 || thumb.tlength < needed) return {};
    const cv::Mat rgb(thumb.theight, thumb.twidth, CV_8UC3, thumb.thumb);
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);  // a new buffer: the thumbnail goes with the processor
    return bgr;
  }
  if (jpeg) {
    const cv::Mat bytes(1, static_cast<int>(thumb.tlength), CV_8UC1, thumb.thumb);
    const int longEdge = std::max<int>(thumb.twidth, thumb.theight);
    return cv::imdecode(bytes, EmbeddedJpegDecodeFlag(longEdge, targetEdge));
  }
  return {};
}

}  // namespace vell
