#include "engine/input/raw/libraw_decode_pipeline.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "engine/input/camera/camera_constants_for_raw.h"
#include "engine/input/camera/dng_camera_matrix.h"
#include "engine/input/raw/dng_qualification.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/libraw_adapter.h"
#include "engine/input/raw/libraw_processed_image.h"
#include "engine/input/readers/input_file_gate.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_input_options.h"
#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "engine/input/raw/raw_open_isolation.h"
#include "engine/input/raw/raw_open_probe.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {
namespace {

void Say(std::string* reason, const std::string& text) {
  if (reason != nullptr) *reason = text;
}

bool Refuse(std::string* reason, const char* code) {
  Say(reason, code);
  return false;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()) /
         1e6;
}

// LibRaw's input stream as a byte source.
class LibRawStreamSource : public RawByteSource {
 public:
  explicit LibRawStreamSource(LibRaw_abstract_datastream* stream) : stream_(stream) {}
  std::int64_t Tell() override { return stream_->tell(); }
  bool Seek(std::int64_t offset) override { return stream_->seek(offset, SEEK_SET) == 0; }
  std::size_t Read(void* buffer, std::size_t bytes) override {
    const int got = stream_->read(buffer, 1, bytes);
    return got < 0 ? 0 : static_cast<std::size_t>(got);
  }

 private:
  LibRaw_abstract_datastream* stream_;
};

// Re-opens a Pentax pixel-shift capture with all frames merged; 0 or a
// refusal status.
template <typename Open>
int MergePentaxPixelShift(LibRaw& raw, std::string* reason, Open open) {
  const libraw_compat::RawParamsSnapshot saved = libraw_compat::SaveRawParams(raw);
  raw.recycle();
  libraw_compat::RestoreRawParams(raw, saved);
  libraw_compat::RawProcessingOptions(raw) |= libraw_compat::kPentaxPixelShiftAllFrames;
  const int status = open();
  if (status == LIBRAW_UNSUFFICIENT_MEMORY) {
    Say(reason, input_reason::kAllocationFailed);
    return status;
  }
  libraw_decoder_info_t info{};
  const bool infoOk = status == LIBRAW_SUCCESS && raw.get_decoder_info(&info) == LIBRAW_SUCCESS;
  const auto& id = raw.imgdata.idata;
  if (!IsMergedPentaxPixelShift(status, id.raw_count, id.maker_index, raw.imgdata.makernotes.pentax.Quality,
                                id.filters, id.colors, infoOk, infoOk && info.decoder_name ? info.decoder_name : "")) {
    Say(reason, input_reason::kRawPixelShiftMergeUnavailable);
    raw.recycle();
    return LIBRAW_FILE_UNSUPPORTED;
  }
  return LIBRAW_SUCCESS;
}

bool IsPixelShiftCandidate(LibRaw& raw) {
  const auto& id = raw.imgdata.idata;
  return IsPentaxPixelShiftCapture(id.raw_count, id.maker_index, raw.imgdata.makernotes.pentax.Quality, id.filters,
                                   id.colors);
}

}  // namespace

bool IsPentaxPixelShiftCapture(unsigned rawCount, unsigned makerIndex, unsigned quality, unsigned filters,
                               int colors) {
  return rawCount == 4 && static_cast<int>(makerIndex) == libraw_compat::kMakerPentax && quality == 7 &&
         filters != 0 && colors == 3;
}

bool IsMergedPentaxPixelShift(int openStatus, unsigned rawCount, unsigned makerIndex, unsigned quality,
                              unsigned filters, int colors, bool decoderInfoOk, const std::string& decoderName) {
  return openStatus == LIBRAW_SUCCESS && rawCount == 1 &&
         static_cast<int>(makerIndex) == libraw_compat::kMakerPentax && quality == 7 && filters == 0 &&
         colors == 4 && decoderInfoOk && decoderName == "pentax_4shot_load_raw()";
}

int FinishLibRawOpen(LibRaw& raw, const std::string& path, int openResult, std::string* reason, bool technicalMono,
                     const void* data, std::size_t size) {
  return ProbeOpenedDng(raw, path, openResult, reason, technicalMono ? kDngQualifyTechnicalMono : kDngQualifyColor,
                        data, size);
}

int OpenLibRawFile(LibRaw& raw, const std::string& path, std::string* reason, bool technicalMono) {
  // LibRaw's own open blocks on a FIFO and reads directories and devices.
  if (const InputFileCheck file = CheckInputFile(path); !file.ok) {
    // A missing file fails as LibRaw's own open would: without a reason,
    // which each caller turns into its own.
    if (reason != nullptr) *reason = OpenServiceReason(file, "");
    return LIBRAW_IO_ERROR;
  }
  // A file LibRaw crashes on ends the probe child, not this process.
  if (const RawOpenIsolation isolation = IsolateRawOpen(path); !isolation.safe) {
    if (reason != nullptr) *reason = isolation.reason;
    return LIBRAW_IO_ERROR;
  }
  int status = raw.open_file(path.c_str());
  if (!technicalMono && status == LIBRAW_SUCCESS && IsPixelShiftCandidate(raw)) {
    status = MergePentaxPixelShift(raw, reason, [&] { return raw.open_file(path.c_str()); });
    if (status != LIBRAW_SUCCESS) return status;
  }
  return FinishLibRawOpen(raw, path, status, reason, technicalMono);
}

int OpenLibRawBuffer(LibRaw& raw, const void* data, std::size_t size, const std::string& path, std::string* reason,
                     bool technicalMono) {
  void* bytes = const_cast<void*>(data);
  int status = raw.open_buffer(bytes, size);
  if (!technicalMono && status == LIBRAW_SUCCESS && IsPixelShiftCandidate(raw)) {
    status = MergePentaxPixelShift(raw, reason, [&] { return raw.open_buffer(bytes, size); });
    if (status != LIBRAW_SUCCESS) return status;
  }
  return FinishLibRawOpen(raw, path, status, reason, technicalMono, data, size);
}

bool LibRawOpensAsCameraRaw(const std::string& path, const void* data, std::size_t size) {
  auto raw = std::make_unique<VellLibRaw>();
  std::string reason;
  const int status = (data != nullptr && size != 0) ? OpenLibRawBuffer(*raw, data, size, path, &reason, false)
                                                    : OpenLibRawFile(*raw, path, &reason, false);
  const auto& id = raw->imgdata.idata;
  const auto& s = raw->imgdata.sizes;
  const bool camera = reason.empty() && status == LIBRAW_SUCCESS && id.raw_count != 0 && s.raw_width != 0 &&
                      s.raw_height != 0 && s.width != 0 && s.height != 0;
  if (status == LIBRAW_SUCCESS) raw->recycle();
  return camera;
}

void DecodePanasonicC7Row(const std::uint8_t* row, int rawWidth, std::uint16_t* out) {
  for (int k = 0; k < rawWidth; ++k) {
    const std::uint8_t* block = row + static_cast<std::size_t>(k / 9) * 16;
    const int bit = 14 * (k % 9);
    const std::uint8_t* p = block + bit / 8;
    std::uint32_t word = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
    if (k % 9 < 8) word |= static_cast<std::uint32_t>(p[2]) << 16;
    out[k] = static_cast<std::uint16_t>((word >> (bit % 8)) & 0x3fffu);
  }
}

int RepairPanasonicC7TailRows(const PanasonicC7Layout& l, RawByteSource* source, std::uint16_t* rawImage) {
  const int leftover = l.rawHeight % 16;
  if (leftover == 0) return 0;
  if (l.bitsPerSample != 14 || rawImage == nullptr) return -2;
  if (l.rawWidth % 9 != 0 || l.rawPitch < 2u * static_cast<unsigned>(l.rawWidth) || l.dataOffset < 0 ||
      static_cast<std::uint64_t>(l.dataSize) !=
          static_cast<std::uint64_t>(l.rawWidth / 9 * 16) * static_cast<std::uint64_t>(l.rawHeight)) {
    return LIBRAW_DATA_ERROR;
  }
  const std::size_t rowBytes = static_cast<std::size_t>(l.rawWidth / 9) * 16;
  if (source == nullptr) return LIBRAW_IO_ERROR;
  const std::int64_t saved = source->Tell();
  const int firstRow = l.rawHeight - leftover;
  if (!source->Seek(l.dataOffset + static_cast<std::int64_t>(firstRow) * static_cast<std::int64_t>(rowBytes))) {
    return LIBRAW_IO_ERROR;
  }
  std::vector<std::uint8_t> row(rowBytes + 2, 0);  // room for the last block's read-ahead
  for (int r = firstRow; r < l.rawHeight; ++r) {
    if (source->Read(row.data(), rowBytes) != rowBytes) {
      source->Seek(saved);
      return LIBRAW_IO_ERROR;
    }
    DecodePanasonicC7Row(row.data(), l.rawWidth, rawImage + static_cast<std::size_t>(r) * (l.rawPitch / 2));
  }
  return source->Seek(saved) ? 0 : LIBRAW_IO_ERROR;
}

int UnpackRaw(LibRaw& raw, RawDecodeProfile* profile) {
  const auto start = std::chrono::steady_clock::now();
  if (profile != nullptr) ++profile->unpackCount;
  libraw_compat::SetUseDngSdk(raw, 1);
  const int status = raw.unpack();
  if (profile != nullptr) profile->unpackMs += MillisecondsSince(start);
  if (status == LIBRAW_UNSUFFICIENT_MEMORY) {
    if (profile != nullptr) profile->reason = input_reason::kAllocationFailed;
    return status;
  }
  if (status == LIBRAW_TOO_BIG) {
    if (profile != nullptr) profile->reason = input_reason::kRawUnpackSizeLimit;
    return status;
  }
  if (status != LIBRAW_SUCCESS) return status;
  const char* loader = raw.unpack_function_name();
  const auto& s = raw.imgdata.sizes;
  if (loader != nullptr && std::strcmp(loader, "panasonicC7_load_raw()") == 0 && s.raw_height % 16 != 0) {
    const libraw_compat::UnpackerState state = libraw_compat::ReadUnpackerState(raw);
    PanasonicC7Layout layout;
    layout.bitsPerSample = state.panasonicBitsPerSample;
    layout.rawWidth = s.raw_width;
    layout.rawHeight = s.raw_height;
    layout.rawPitch = s.raw_pitch;
    layout.dataOffset = state.dataOffset;
    layout.dataSize = state.dataSize;
    if (state.input == nullptr) return LIBRAW_IO_ERROR;
    LibRawStreamSource source(state.input);
    return RepairPanasonicC7TailRows(layout, &source, raw.imgdata.rawdata.raw_image);
  }
  return 0;
}

int VisibleWidth(const LibRaw& raw) {
  return raw.imgdata.sizes.iwidth != 0 ? raw.imgdata.sizes.iwidth : raw.imgdata.sizes.width;
}
int VisibleHeight(const LibRaw& raw) {
  return raw.imgdata.sizes.iheight != 0 ? raw.imgdata.sizes.iheight : raw.imgdata.sizes.height;
}
int PixelsPerRawRow(const LibRaw& raw) {
  return raw.imgdata.sizes.raw_pitch != 0 ? static_cast<int>(raw.imgdata.sizes.raw_pitch / 2)
                                          : raw.imgdata.sizes.raw_width;
}
std::string CameraText(const LibRaw& raw) {
  return std::string(raw.imgdata.idata.make) + " " + raw.imgdata.idata.model;
}

void LookupCameraConstants(CameraConstants& constants, const LibRaw& raw, unsigned rawWidth, unsigned rawRows,
                           std::string* path, std::string* overrideIds, bool* overrideApplied) {
  BuildCameraConstantsForRaw(constants, raw, rawWidth, rawRows, path, overrideIds, overrideApplied);
}

int RawCfaColor(LibRaw& raw, int row, int column) {
  const unsigned filters = raw.imgdata.idata.filters;
  if (filters == 0) return -1;
  if (filters < 1000) return raw.fcol(row, column);
  libraw_internal_data_t* internal = raw.get_internal_data_pointer();
  const int fujiWidth = internal->internal_output_params.fuji_width;
  int r = row;
  int c = column;
  if (fujiWidth != 0) {
    if (internal->unpacker_data.fuji_layout) {
      r = fujiWidth - 1 - column + row / 2;
      c = column + (row + 1) / 2;
    } else {
      r = fujiWidth - 1 + row - column / 2;
      c = row + (column + 1) / 2;
    }
  }
  const int position = ((r * 2) % 16 + 16) % 16 + ((c % 2) + 2) % 2;
  return static_cast<int>((filters >> (2 * position)) & 3u);
}

bool CheckRawWhiteBalanceForContext(LibRaw& raw, RawOriginalProgram& program, std::string* reason) {
  const bool photo = program.sourceIntent == kRawIntentPhotoMetadataWb ||
                     program.sourceIntent == kRawIntentPhotoTrichromeDeviceRgb;
  const bool spectral = program.sourceIntent == kRawIntentSpectralNative;
  if (!program.inputIccBound && !photo && !spectral) return true;
  const bool applied = raw.imgdata.params.use_camera_wb != 0;
  program.whiteBalanceApplied = applied;
  if (applied && spectral) return Refuse(reason, input_reason::kSpectralNativeWbAlreadyApplied);
  if (applied && program.inputIccBound) return Refuse(reason, input_reason::kInputIccRawWbAlreadyApplied);
  const float* mul = raw.imgdata.color.cam_mul;
  if (std::isfinite(mul[0]) && std::isfinite(mul[1]) && std::isfinite(mul[2]) && mul[0] > 0 && mul[1] > 0 &&
      mul[2] > 0) {
    const float rg = mul[0] / mul[1];
    const float bg = mul[2] / mul[1];
    if (rg >= 0.0625f && rg <= 16.0f && bg >= 0.0625f && bg <= 16.0f) {
      program.metadataWhiteBalance = {rg, 1.0f, bg};
      program.metadataWhiteBalanceAvailable = true;
    }
  }
  if (photo && applied) {
    program.metadataWhiteBalance = {1.0f, 1.0f, 1.0f};
    program.metadataWhiteBalanceAvailable = true;
  }
  if (photo && !program.inputIccBound) {
    SolvedMatrix cameraToXyz;
    if (raw.imgdata.idata.dng_version != 0) {
      cameraToXyz = SolveDngCameraMatrix(GatherDngColorData(raw));
    } else {
      float rgbCam[3][4];
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) rgbCam[r][c] = raw.imgdata.color.rgb_cam[r][c];
      }
      if (IsUsableColorMatrix(rgbCam)) {
        for (int r = 0; r < 3; ++r) {
          for (int c = 0; c < 3; ++c) cameraToXyz.matrix[static_cast<std::size_t>(r * 3 + c)] = rgbCam[r][c];
        }
        cameraToXyz.valid = true;
      }
    }
    if (!cameraToXyz.valid) return Refuse(reason, input_reason::kRawPhotoCameraMatrixUnavailable);
    if (!InvertMatrix3x3(cameraToXyz.matrix).valid) {
      return Refuse(reason, input_reason::kRawPhotoWorkingMatrixUnavailable);
    }
    if (!program.metadataWhiteBalanceAvailable) return Refuse(reason, input_reason::kRawPhotoMetadataWbUnavailable);
  }
  return true;
}

bool CheckRawLayoutForContext(LibRaw& raw, const RawDecodeContext* context, RawOriginalProgram& program,
                              std::string* reason) {
  const auto& id = raw.imgdata.idata;
  program.mosaicKind = id.filters == 0 ? 4 : 3;
  if (context == nullptr) return true;
  program.hasDecodeContext = true;
  program.inputColorRecipeKey = context->inputColorRecipeKey;
  program.primaryDomainKey = context->primaryDomainKey;

  const std::int32_t code = context->cameraColorSpace;
  const bool binding = HasRawIccBinding(*context);
  const std::int32_t intent = context->sourceIntent;
  const bool photoOrSpectral = intent >= kRawIntentPhotoMetadataWb && intent <= kRawIntentSpectralNative;
  if (code != kRawColorSpaceCmosCameraRgb && !binding && !photoOrSpectral) return true;

  const char* layoutRefusal = input_reason::kRawPhotoLayoutUnsupported;
  if (binding) {
    const RawIccBinding& raw_binding = *context->inputColorRecipe->recipe().raw;
    const std::string make = id.normalized_make[0] != '\0' ? id.normalized_make : id.make;
    const std::string model = id.normalized_model[0] != '\0' ? id.normalized_model : id.model;
    if ((!raw_binding.cameraMake.empty() && raw_binding.cameraMake != make) || raw_binding.cameraModel != model) {
      return Refuse(reason, input_reason::kInputIccCameraMismatch);
    }
    layoutRefusal = input_reason::kInputIccRawLayoutUnsupported;
  }
  if (code == kRawColorSpaceCmosCameraRgb) layoutRefusal = input_reason::kInputColorNativeRgbRequiresMosaicRaw;

  bool qualifiedLinear = false;
  if (id.filters == 0 && id.dng_version != 0) {
    const RawOpenResult described = DescribeOpenedRaw(raw, "");
    qualifiedLinear = QualifyDngForTechnicalDecoder("", described, kDngQualifyColor).code == kDngQualifiedLinearRgb;
  }
  if (code == kRawColorSpaceCmosCameraRgb && id.filters == 0) {
    return Refuse(reason, input_reason::kInputColorNativeRgbRequiresMosaicRaw);
  }
  if (intent == kRawIntentSpectralNative && id.filters == 0) {
    return Refuse(reason, input_reason::kSpectralNativeLayoutUnqualified);
  }
  if (id.colors != 3 || id.is_foveon != 0 || (id.filters == 0 && !qualifiedLinear)) {
    return Refuse(reason, layoutRefusal);
  }
  if (id.filters != 0 && id.filters != 9) {
    const int top = raw.imgdata.sizes.top_margin;
    const int left = raw.imgdata.sizes.left_margin;
    const std::array<int, 4> cell{RawCfaColor(raw, top, left), RawCfaColor(raw, top, left + 1),
                                  RawCfaColor(raw, top + 1, left), RawCfaColor(raw, top + 1, left + 1)};
    if (!IsBayerPattern(id.filters, cell)) return Refuse(reason, layoutRefusal);
  }
  if (code == kRawColorSpaceCmosCameraRgb) return true;

  program.inputIccBound = binding;
  program.sourceIntent = intent;
  program.inputColorRecipeKey = context->inputColorRecipeKey;
  program.primaryDomainKey = context->primaryDomainKey;
  if (!CheckRawWhiteBalanceForContext(raw, program, reason)) return false;
  if (binding && context->inputColorRecipe->recipe().raw->whiteBalance == kInputWhiteBalanceMetadata &&
      !program.metadataWhiteBalanceAvailable) {
    return Refuse(reason, input_reason::kInputIccMetadataWbUnavailable);
  }
  return true;
}

ProcessedImagePtr MakeProcessedImage(LibRaw& raw, RawDecodeProfile* profile) {
  int error = 0;
  libraw_processed_image_t* image = raw.dcraw_make_mem_image(&error);
  if (error == LIBRAW_UNSUFFICIENT_MEMORY && profile != nullptr) profile->reason = input_reason::kAllocationFailed;
  return ProcessedImagePtr(image);
}

cv::Mat DecodeProcessedRawImage(cv::Mat& output, LibRaw& raw, const libraw_compat::RawParamsSnapshot& snapshot,
                                bool alreadyUnpacked, RawDecodeProfile* profile, std::uint64_t extraBytes) {
  output.release();
  raw.free_image();
  libraw_compat::RestoreRawParams(raw, snapshot);
  auto& p = raw.imgdata.params;
  p.output_color = 1;
  p.output_bps = 8;
  p.use_camera_wb = 1;
  p.no_auto_bright = 0;
  p.half_size = 1;
  libraw_compat::SetUseDngSdk(raw, 1);
  if (!alreadyUnpacked && UnpackRaw(raw) != LIBRAW_SUCCESS) return output;
  libraw_compat::SetUseDngSdk(raw, 1);
  const int status = raw.dcraw_process();
  if (status != LIBRAW_SUCCESS) {
    if (status == LIBRAW_UNSUFFICIENT_MEMORY && profile != nullptr) profile->reason = input_reason::kAllocationFailed;
    return output;
  }
  ProcessedImagePtr image = MakeProcessedImage(raw, profile);
  if (!image) return output;
  if (image->colors == 1) {
    cv::Mat gray(image->height, image->width, CV_8UC1, image->data);
    cv::cvtColor(gray, output, cv::COLOR_GRAY2RGB);
  } else if (image->colors >= 3) {
    cv::Mat rgb(image->height, image->width, CV_8UC3, image->data);
    cv::cvtColor(rgb, output, cv::COLOR_BGR2RGB);
  }
  if (profile != nullptr && !output.empty()) {
    std::uint64_t bytes = extraBytes + output.total() * output.elemSize() + image->data_size + profile->inputBytes;
    if (raw.imgdata.image != nullptr) {
      bytes += static_cast<std::uint64_t>(raw.imgdata.sizes.iwidth) * raw.imgdata.sizes.iheight * 8;
    }
    profile->peakPayloadBytes = std::max(profile->peakPayloadBytes, bytes);
  }
  return output;
}

void DescribeRawSource(RawOpenResult& result, LibRaw& raw, const std::string& path) {
  result = DescribeOpenedRaw(raw, path);
}

int OpenRawWithPixelShiftMerge(LibRaw& raw, const std::string& path, std::string* reason, bool technical) {
  return OpenLibRawFile(raw, path, reason, technical);
}

}  // namespace vell
