#include "engine/input/sources/prepared_source_planning.h"

#include "engine/input/raw/camera_raw_recognition.h"
#include "engine/input/reasons/input_reasons.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/color/icc/input_color_recipe.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/readers/npy_reader.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw_routes/raw_decoder_holders.h"
#include "engine/input/raw/raw_input_options.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

bool IntentInPhotoOrSpectral(const RawDecodeContext* context) {
  return context && IsPhotoOrSpectralIntent(context->sourceIntent);
}

bool HasRegions(const RegionalImageSource& source) {
  return static_cast<bool>(source.regionReader) || static_cast<bool>(source.rawDecoder);
}

bool RawInversionCameraNative(const RawDecodeContext& context) {
  return context.inputColorRecipe && context.inputColorRecipe->recipe().rawInversionBasis;
}

}  // namespace

bool IsIdentityLensGeometry(const FrameSourceContext& context) {
  const LensCorrectionSettings& lens = context.lensCorrection;
  if (lens.mode == "off") return true;
  return lens.radial[0] == 0.0f && lens.radial[1] == 0.0f && lens.radial[2] == 0.0f && lens.radial[3] == 0.0f &&
         lens.zoom == 1.0f;
}

bool UsesLinearRawCaptureScale(const FrameSourceContext& context, std::int32_t sourceKind) {
  if (!context.linearRawCaptureScale || context.greyMode != 0 || context.trichromeComposite) return false;
  if (sourceKind != 3 && sourceKind != 4) return false;
  return !IntentInPhotoOrSpectral(context.rawContext.get());
}

bool SkipsInputCcm(std::int32_t code, const RawDecodeContext* context) {
  if (CcmBypassRequested()) return true;
  if (code == kRawColorSpaceCmosCameraRgb && context) return !RawInversionCameraNative(*context);
  return code == kRawColorSpaceLibRawCamera || code == kRawColorSpaceRtCameraWb ||
         code == kRawColorSpaceRtRec2020Matrix || code == kRawColorSpaceRtRec2020 ||
         code == kRawColorSpaceCmosCameraRgb;
}

bool NeedsPeakNormalization(const FrameSourceContext& context, const std::string& path) {
  if (context.scanShutterNormalised) return false;
  if (!context.linearRawCaptureScale || context.greyMode != 0 || context.trichromeComposite) return true;
  if (IntentInPhotoOrSpectral(context.rawContext.get())) return true;
  if (path.empty()) return true;
  return !IsCameraRawFile(path);
}

PreparedLinearSourcePtr PlanPreparedSourceRegions(RegionalImageSourcePtr& source, const CcmMatrix& ccm,
                                                  const FrameSourceContext& context, std::string* error) {
  if (!context.spectralMismatch.empty()) {
    SetError(error, context.spectralMismatch);
    return nullptr;
  }
  if (!IsIdentityLensGeometry(context)) {
    SetError(error, input_reason::kLensGeometryRequiresCompleteSource);
    return nullptr;
  }
  if (!source) return nullptr;
  const RawDecodeContext* raw = context.rawContext.get();
  const bool regions = HasRegions(*source);
  const std::int32_t domain = source->domain;
  if (raw) {
    const std::int32_t intent = raw->sourceIntent;
    if (intent == kRawIntentSpectralNative) {
      if (!regions || domain != 0 || context.greyMode != 0 || context.hasChannelGains || context.hasContextMatrix ||
          context.trichromeComposite) {
        SetError(error, input_reason::kSpectralNativeSourceDomainMismatch);
        return nullptr;
      }
    } else if (intent == kRawIntentPhotoMetadataWb || intent == kRawIntentPhotoTrichromeDeviceRgb) {
      bool refused = context.greyMode != 0 || context.hasContextMatrix || context.trichromeComposite;
      if (regions && (domain < 0 || domain > 1 || (domain == 0 && intent == kRawIntentPhotoMetadataWb))) {
        refused = true;
      }
      if (refused) {
        SetError(error, input_reason::kPhotoWorkingSourceDomainMismatch);
        return nullptr;
      }
    }
  }
  if (context.greyMode > 1 || (context.flatFieldRequested && !context.flatField)) {
    SetError(error, input_reason::kPreparedRollPolicyUnsupported);
    return nullptr;
  }

  PreparedLinearSourcePtr prepared(new PreparedLinearSource());
  PreparedLinearSource& p = *prepared;
  const cv::Size size = source->SourceSize();
  p.width = size.width;
  p.height = size.height;
  if (source->rawDecoder) {
    const cv::Mat& band = source->rawDecoder->cachedBand;
    p.decoderBufferBytes = band.empty() ? 0 : static_cast<std::uint64_t>(band.total() * band.elemSize());
    p.regionPlan = source->regionReader ? "prepared_full_linear_regions_v1" : source->rawDecoder->strategy;
  } else {
    p.decoderBufferBytes = 0;
    p.regionPlan = source->regionReader ? "prepared_full_linear_regions_v1" : "regular_tiff_regional_v1";
  }
  p.ccm = ccm;
  p.context = context;
  const std::int32_t kind = source->kind;
  if (kind == kRegionalKindFlextightX5) p.context.hasChannelGains = false;
  p.sourcePath = source->sourcePath;
  p.sourceDomain = regions ? domain : 1;
  p.linearRawCaptureScale = !context.scanShutterNormalised && UsesLinearRawCaptureScale(context, kind);
  p.floorMeasure = context.greyMode == 0 && !context.trichromeComposite && !context.scanShutterNormalised &&
                   !p.linearRawCaptureScale && !IntentInPhotoOrSpectral(raw) && IsPostCcmMinFloorEnabled();
  p.floorEps = PostCcmMinFloorEpsFromEnv();
  p.source = std::move(source);
  p.colorSpaceCode = raw ? raw->cameraColorSpace : RawInputColorSpaceFromEnv();
  p.ccmSkip = kind == kRegionalKindFlextightX5 ? true : SkipsInputCcm(p.colorSpaceCode, raw);
  return prepared;
}

PreparedLinearSourcePtr ValidateFinalSourceRequest(const std::string& path, const CcmMatrix& ccm,
                                                   const FrameSourceContext& context, std::string* error,
                                                   std::uint32_t openFlags) {
  if (!context.spectralMismatch.empty()) {
    SetError(error, input_reason::kSpectralSourceIdentityChanged);
    return nullptr;
  }
  if (!context.spectralIdentity.empty() &&
      (!context.spectralVerifier || !context.spectralVerifier->Accept(path, FormatUnsigned(openFlags)))) {
    SetError(error, input_reason::kSpectralSourceIdentityChanged);
    return nullptr;
  }
  if (!IsIdentityLensGeometry(context)) {
    SetError(error, input_reason::kLensGeometryRequiresCompleteSource);
    return nullptr;
  }
  if (context.flatFieldRequested && !context.flatField) {
    SetError(error, input_reason::kFlatFieldUnresolved);
    return nullptr;
  }
  const RawDecodeContext* raw = context.rawContext.get();
  RegionalImageSourcePtr source;
  if (!context.flatField) source = OpenTrichromeRegionalSource(path, nullptr, raw);
  if (context.trichromeComposite && !source) {
    const cv::Size npy = ReadNpyImage(path);
    if (npy.width < 1 || npy.height < 1) {
      SetError(error, input_reason::kTrichromeNotRawTiled);
      return nullptr;
    }
  }
  if (!source) {
    std::string reason;
    source = OpenRegionalImageSourceWithFlatField(path, &reason, context.flatField, raw,
                                                  (openFlags & kFinalSourceTiffOnly) != 0);
    if (!source) {
      SetError(error, reason);
      return nullptr;
    }
  }
  return PlanPreparedSourceRegions(source, ccm, context, error);
}

}  // namespace vell
