// Plain records of a camera RAW decode: the description of an opened file,
// the program that says how a RAW original is developed, the per-capture
// decode state, the decode profile with its counters, and the input decode's
// result and report. No behaviour beyond default values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/input/regular/regular_icc_status.h"

namespace vell {

struct DecodedRawImage;

// What is known of a camera RAW after LibRaw's identification step.
struct RawOpenResult {
  bool ok = false;
  std::string reason;  // "open_failed", "empty_input" or empty
  std::optional<double> shutter;
  // R/G, 1, B/G and G2/G of the as-shot multipliers.
  std::optional<std::array<float, 4>> asShotWhiteBalance;
  std::optional<double> iso;
  std::optional<double> aperture;
  std::optional<double> focalLength;
  std::string cameraMake;
  std::string cameraModel;
  std::optional<std::int32_t> width;  // visible geometry
  std::optional<std::int32_t> height;
  std::optional<std::int32_t> rawWidth;
  std::optional<std::int32_t> rawHeight;
  std::optional<std::int32_t> leftMargin;
  std::optional<std::int32_t> topMargin;
  std::optional<std::int32_t> bitDepth;
  std::optional<std::uint32_t> blackLevel;
  std::optional<std::uint32_t> whiteLevel;
  std::optional<std::uint32_t> cfaPattern;  // LibRaw filters: 0 none, 9 X-Trans
  std::optional<std::int64_t> captureTime;
  std::string lensName;
  std::string cfaKind;       // "non_mosaic", "xtrans", "bayer" or "linear_rgb"
  std::string mosaicFamily;  // "standard_bayer", "phase_one_bayer", ... or "linear_rgb"
  std::string sensorFamily;
  std::optional<std::uint32_t> dngVersion;
  std::optional<std::int32_t> samplesPerPixel;
  std::optional<std::int32_t> bitsPerSample;
  std::optional<std::int32_t> sampleFormat;
  std::optional<std::int32_t> rawImageCount;
  bool dngColorMatricesValid = false;
  bool dngLevelsValid = false;
  bool dngSpatialBlack = false;
  bool dngHasBlack = false;
  bool pentaxPixelShift = false;
  bool dngHasOpcodes = false;
  bool dngOpcodesSupported = false;
  bool hasCrop = false;
  bool dngHasLinearizationTable = false;
  bool dngCurveNotIdentity = false;
  // "dng_block_table_invalid" or "dng_data_truncated" when the raw image's
  // strip or tile table does not fit the image or the file; else empty.
  std::string dngBlockTableReason;
};

// One colour stage of a RAW original: out = matrix x (gains * in), or the
// gains alone when applyMatrix is false.
struct RawOriginalStage {
  std::array<double, 3> gains{1.0, 1.0, 1.0};
  std::array<double, 9> matrix{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};  // row-major
  bool applyMatrix = false;
};
using PostOperation = RawOriginalStage;

// How a RAW original is developed.
struct RawOriginalProgram {
  std::uint32_t sourceLayout = 0;
  std::int32_t mosaicKind = 0;       // 3 mosaic, 4 non-mosaic
  std::string inputColorRecipeKey;   // the decode context's recipe text
  std::string primaryDomainKey;      // the decode context's domain text
  std::int32_t sourceIntent = 0;
  bool hasDecodeContext = false;
  bool inputIccBound = false;
  bool whiteBalanceApplied = false;
  bool cameraRawOriginal = false;
  bool displayAsLinearSrgb = false;
  bool iccRawParent = false;
  bool iccEncodedRgbParent = false;
  std::array<float, 3> metadataWhiteBalance{1.0f, 1.0f, 1.0f};
  bool metadataWhiteBalanceAvailable = false;
  RawOpenResult primaryIdentity;
  std::array<float, 4> flatFieldTransform{0.0f, 0.0f, 1.0f, 1.0f};  // origin x, y, scale x, y
  std::vector<RawOriginalStage> stages;  // also the post-operation list
  bool reducedFollowsCamera = false;
};

// True when the program calls for the RAW original display.
bool ProgramCallsForRawOriginalDisplay(const RawOriginalProgram& program);

// A decoded image with its two state words.
struct DecodedInputImage {
  cv::Mat image;
  std::uint32_t colorState = 0;    // 0 camera-native or own encoding, 1 left camera space
  std::uint32_t sourceLayout = 0;  // 3 mosaic RAW, 4 non-mosaic RAW, ...
};

// The per-capture decode state collected while a RAW original is developed.
struct RawOriginalCapture {
  bool previewRequested = false;
  bool callerOwned = false;
  bool applyProgramStages = false;
  bool active = true;
  bool recording = false;
  std::array<std::uint32_t, 16> halfCellKey{};
  bool halfCellKeyValid = false;
  cv::Mat cameraImage;  // the pre-correction camera plane
  std::uint64_t cameraImageState = 0;
  cv::Mat reducedImage;
  std::uint64_t reducedImageState = 0;
  std::shared_ptr<DecodedRawImage> auxiliaryImage;  // cached 2x2 cell result
  RawOriginalProgram program;
  std::int32_t mode = 0;  // 1, 2, 3: sensor-clean modes
  bool sensorCleanRequest = false;
  bool preCorrectionSharing = false;
  bool freeAfterProcessing = false;
  std::string sensorKind;
  std::array<float, 4> flatFieldGeometry{0.0f, 0.0f, 1.0f, 1.0f};  // offsets and scales
  bool pending = false;
};

bool CaptureRequestsSensorClean(const RawOriginalCapture& capture);
bool CaptureAllowsEarlyFree(const RawOriginalCapture& capture);
bool CaptureDefersLibRawCorrectedFlatField(const RawOriginalCapture& capture, bool halfSize, bool hasFlatField);

// Counters and timings of one RAW decode.
struct RawDecodeProfile {
  std::string reason;
  std::int32_t unpackCount = 0;
  std::string inputColorRecipeKey;
  bool profiled = false;
  std::int32_t mosaicKind = 0;
  double openMs = 0.0;
  std::uint64_t sourceBytes = 0;
  bool sensorPath = false;
  bool flatFieldDeferred = false;
  bool tiledFullBayer = false;
  bool fullBayer = false;
  double unpackMs = 0.0;
  double setupMs = 0.0;
  double normalizeMs = 0.0;
  double clampQuantizeMs = 0.0;
  double demosaicMs = 0.0;
  double floatConvertMs = 0.0;
  double workingTransformMs = 0.0;
  double flatFieldMs = 0.0;
  std::uint64_t inputBytes = 0;
  std::uint64_t normalizedBytes = 0;
  std::uint64_t quantizedBytes = 0;
  std::uint64_t demosaicedBytes = 0;
  std::uint64_t outputBytes = 0;
  std::uint64_t peakPayloadBytes = 0;
};

// The path logged for a profile: "not_profiled", "sensor_bayer_full_tiled",
// "sensor_bayer_full", "sensor_other" or "libraw_processed".
const char* RawDecodeProfilePath(const RawDecodeProfile& profile);

// The report an input decode fills when it is given one.
struct InputDecodeReport {
  std::uint64_t largestTile = 0;
  std::string contextText;
  std::array<std::uint32_t, 2> iccCounters{0, 0};
  bool decoded = false;
  std::int32_t unpackCount = 0;
  bool rawRoute = false;
  std::uint32_t sourceLayout = 0;
  RegularIccStatus iccStatus = kRegularIccNotApplicable;
  std::string reason;
  // What lies behind the reason, for the diagnostic log: the system's or the
  // library's error code, or the kind of file met. Never compared.
  std::string reasonDetail;
  std::uint64_t regularWorkingBytes = 0;
  bool directSensorDecode = false;
  bool halfSize = false;
  bool originalPlaneHalfSize = false;
  bool originalPlaneCopied = false;
  std::uint64_t copiedBytes = 0;
  double openMs = 0.0;
  double unpackMs = 0.0;
  std::array<double, 3> demosaicTimings{0.0, 0.0, 0.0};
  double processMs = 0.0;
  double convertMs = 0.0;
  double flatFieldMilliseconds = 0.0;
  bool flatFieldApplied = false;
  std::uint64_t inputBytes = 0;
  std::uint64_t rawBufferBytes = 0;
  std::array<std::uint64_t, 4> fullBayerBytes{0, 0, 0, 0};
  std::uint64_t outputBytes = 0;
  std::uint64_t peakBytes = 0;
};

// The result of a prepared-input decode of a RAW original.
struct RawOriginalImage {
  DecodedInputImage original;
  DecodedInputImage reduced;
  cv::Mat display;  // CV_8UC3, blue-green-red; empty unless requested
  RawOriginalProgram program;
};

// Places the image in allocator memory (when it is not there yet), sets the
// report's `decoded` when the image is not empty and its `outputBytes`.
void FinishInputDecode(DecodedInputImage& result, InputDecodeReport* report, cv::MatAllocator* allocator);

}  // namespace vell
