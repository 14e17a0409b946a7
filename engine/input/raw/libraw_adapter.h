// The one place where this program meets the LibRaw version it is built
// against (0.20 here). Include it only from .cpp files of the RAW layer:
// it brings in LibRaw's headers.
//
// - Raw-processing options live in imgdata.params (newer LibRaw keeps them
//   in a separate rawparams block); the accessors below name them once.
// - The Pentax pixel-shift and DNG stage-3 option bits have other values.
// - Phase One helper calls are protected; VellLibRaw exposes them.
// - DNG opcode-list lengths and the default user crop are not reported by
//   LibRaw 0.20; ProbeDngTags reads them with libtiff.
// - capabilities() reports no DNG SDK in this build; use_dngsdk is set anyway
//   so that a build with the SDK limits it to floating-point DNGs.
#pragma once

#include <libraw/libraw.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vell {

class VellLibRaw : public LibRaw {
 public:
  VellLibRaw() : LibRaw(0) {}

  void AllocatePhaseOneTempBuffer() { phase_one_allocate_tempbuffer(); }
  void FreePhaseOneTempBuffer() { phase_one_free_tempbuffer(); }
  int SubtractPhaseOneBlack(ushort* source, ushort* destination) {
    return phase_one_subtract_black(source, destination);
  }
  int CorrectPhaseOne() { return phase_one_correct(); }
  bool IsPhaseOneCompressed() { return is_phaseone_compressed() != 0; }
};

namespace libraw_compat {

inline constexpr int kMakerPentax = LIBRAW_CAMERAMAKER_Pentax;  // 49
inline constexpr unsigned kPentaxPixelShiftAllFrames = LIBRAW_PROCESSING_PENTAX_PS_ALLFRAMES;
// The DNG stage-3 options a probe clears for supported opcode lists. This
// LibRaw has no separate "if present" variant.
inline constexpr unsigned kDngStage3Options = LIBRAW_PROCESSING_DNG_STAGE3;
inline constexpr unsigned kDefaultMaxRawMemoryMb = LIBRAW_MAX_ALLOC_MB_DEFAULT;

inline unsigned& RawProcessingOptions(LibRaw& raw) { return raw.imgdata.params.raw_processing_options; }
inline unsigned& MaxRawMemoryMb(LibRaw& raw) { return raw.imgdata.params.max_raw_memory_mb; }
inline void SetUseDngSdk(LibRaw& raw, int value) { raw.imgdata.params.use_dngsdk = value; }
// This LibRaw has no switch for the Phase One corrections: they always run.
inline bool PhaseOneCorrectionEnabled(const LibRaw&) { return true; }

// The raw-unpack parameters saved across a recycle().
struct RawParamsSnapshot {
  libraw_output_params_t params{};
};
inline RawParamsSnapshot SaveRawParams(const LibRaw& raw) { return RawParamsSnapshot{raw.imgdata.params}; }
inline void RestoreRawParams(LibRaw& raw, const RawParamsSnapshot& snapshot) { raw.imgdata.params = snapshot.params; }

// Unpacker facts of the identified raw image.
struct UnpackerState {
  int panasonicBitsPerSample = 0;
  std::int64_t dataOffset = 0;
  std::uint32_t dataSize = 0;
  std::uint32_t samplesPerPixel = 0;
  std::uint32_t bitsPerSample = 0;
  std::uint32_t sampleFormat = 0;
  LibRaw_abstract_datastream* input = nullptr;
};
UnpackerState ReadUnpackerState(LibRaw& raw);

// DNG tags LibRaw 0.20 does not report, read from the raw image's
// directory (IFD0 or a SubIFD with NewSubfileType 0, the largest one).
struct DngTagProbe {
  bool ok = false;
  std::array<std::vector<std::uint8_t>, 3> opcodeLists;  // OpcodeList1, 2, 3
  bool hasUserCrop = false;
  std::array<double, 4> userCrop{0.0, 0.0, 1.0, 1.0};  // top, left, bottom, right
  // The raw image directory's size and its strip or tile table checked
  // against the file (CheckTiffBlockTable): the reason when it fails.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string blockTableReason;
  bool blockTableTruncated = false;
};
DngTagProbe ProbeDngTags(const std::string& path, const void* data = nullptr, std::size_t size = 0);

// True when this LibRaw build can hand DNGs to the DNG SDK.
bool LibRawHasDngSdk();
// True when this LibRaw build decodes through RawSpeed (any version).
bool LibRawHasRawSpeed();

// The embedded thumbnails of an opened file, in the numbering of later
// LibRaw's thumbnail list (format 4: JPEG). This LibRaw keeps no list: the
// main thumbnail is the one item, when the file has one.
struct RawThumbnailItem {
  int format = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t length = 0;
};
std::vector<RawThumbnailItem> ThumbnailList(LibRaw& raw);
// Unpacks item `index` of ThumbnailList (later LibRaw's unpack_thumb_ex):
// here item 0 is the main thumbnail; any other index is refused with
// LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE.
int UnpackListedThumbnail(LibRaw& raw, int index);

}  // namespace libraw_compat
}  // namespace vell
