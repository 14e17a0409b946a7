// RAW input developer options read from KESTRINE_ environment variables, the
// table of camera colour-space codes, and the RAW input variant key that
// names a RAW decode together with every option that changes its pixels.
//
// Every reader re-reads the environment at each call; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vell {

// Camera colour-space codes carried by every RAW decode context.
enum RawCameraColorSpace : std::int32_t {
  kRawColorSpaceCameraNative = 0,
  kRawColorSpaceLibRawCamera = 1,
  kRawColorSpaceSensorClean = 2,
  kRawColorSpaceSensorNative = 3,
  kRawColorSpaceRtCameraWb = 4,
  kRawColorSpaceRtRec2020Matrix = 5,
  kRawColorSpaceRtRec2020 = 6,
  kRawColorSpaceCmosAp0 = 7,
  kRawColorSpaceCmosRec2020 = 8,  // the default RAW physics
  kRawColorSpaceCmosXyzD50 = 9,
  kRawColorSpaceCmosCameraRgb = 10,
};

inline constexpr std::int32_t kDefaultRawColorSpace = kRawColorSpaceCmosRec2020;

// One of the codes above.
constexpr bool IsKnownRawColorSpace(std::int32_t code) {
  return code >= kRawColorSpaceCameraNative && code <= kRawColorSpaceCmosCameraRgb;
}
// LibRaw develops the file and converts its camera RGB itself.
constexpr bool IsLibRawCameraColorSpace(std::int32_t code) { return code == kRawColorSpaceLibRawCamera; }
// The program develops the sensor data itself (every code from sensor-clean
// on); the codes below it leave the development to LibRaw.
constexpr bool IsSensorDevelopedColorSpace(std::int32_t code) {
  return code >= kRawColorSpaceSensorClean && code <= kRawColorSpaceCmosCameraRgb;
}
// A sensor development with the program's own levels, demosaic and
// camera-constant corrections (every code from sensor-native on).
constexpr bool IsProcessedSensorColorSpace(std::int32_t code) {
  return code >= kRawColorSpaceSensorNative && code <= kRawColorSpaceCmosCameraRgb;
}
// A camera-to-working matrix step follows the sensor development (every code
// from the camera-white-balanced one on).
constexpr bool HasCameraMatrixStep(std::int32_t code) {
  return code >= kRawColorSpaceRtCameraWb && code <= kRawColorSpaceCmosCameraRgb;
}
// The decode leaves working primaries: Rec. 2020 (through the matrix or the
// camera profile), AP0, or XYZ D50.
constexpr bool LeavesWorkingPrimaries(std::int32_t code) {
  return code >= kRawColorSpaceRtRec2020Matrix && code <= kRawColorSpaceCmosXyzD50;
}
// The decode leaves camera RGB for a context matrix to convert: camera-native,
// sensor-clean and sensor-native.
constexpr bool LeavesCameraRgbForContextMatrix(std::int32_t code) {
  return code == kRawColorSpaceCameraNative || code == kRawColorSpaceSensorClean ||
         code == kRawColorSpaceSensorNative;
}

// KESTRINE_RAW_INPUT; 8 when unset, empty or unrecognised.
std::int32_t RawInputColorSpaceFromEnv();
// KESTRINE_BAYER_DEMOSAIC mapped to its method identity.
std::string BayerDemosaicMethodFromEnv();
// KESTRINE_LIBRAW_HALF.
bool LibRawHalfRequested();
// KESTRINE_REDUCED_HALF_BAYER_CELLS.
bool ReducedHalfBayerCellsRequested();
// KESTRINE_PHASE_ONE_LIBRAW_USER_QUAL: 0 .. 2147483647 or empty.
std::optional<std::int32_t> PhaseOneLibRawUserQualFromEnv();
// KESTRINE_BYPASS_KESTRINE_CCM.
bool CcmBypassRequested();
// KESTRINE_POST_CCM_MIN_FLOOR.
bool IsPostCcmMinFloorEnabled();
// KESTRINE_POST_CCM_MIN_FLOOR_EPS: positive finite float, else 0.008.
float PostCcmMinFloorEpsFromEnv();

// The canonical text naming one RAW input variant (codes outside 0..10 are
// keyed as code 0).
std::string BuildRawInputVariantKey(std::int32_t cameraColorSpace);

// The identity base of a code (its name and fixed tags), without options.
std::string RawInputVariantIdentityBase(std::int32_t cameraColorSpace);

// KESTRINE_ switch rule: set and lower-cased value "1", "on", "yes", "true".
bool EnvSwitch(const char* name);

// The path's extension with its dot, lower-cased (ASCII); empty when none.
std::string LowerCaseExtension(const std::string& path);

}  // namespace vell
