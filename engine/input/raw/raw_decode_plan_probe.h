// Deciding how a camera RAW file is to be read before anything is decoded:
// the regional decoder family that fits it, its output size and the memory
// figures callers reserve. The file is opened with LibRaw but never
// unpacked.
#pragma once

#include <cstdint>
#include <string>

#include "engine/input/raw/raw_decode_plan.h"

class LibRaw;

namespace vell {

struct RawDecodeContext;
struct RawOpenResult;

// The plan of the file at `path`. An unopenable file, a context that fails
// validation and every layout without a regional family give the empty plan
// (whole-file decoding). With `source`, the same open also describes the
// file there (not valid when it did not open). Never throws.
RawDecodePlan ProbeRawDecodePlan(const std::string& path, const RawDecodeContext* context = nullptr,
                                 RawOpenResult* source = nullptr);

// The regional decoder family of an opened (not necessarily unpacked)
// processor for a colour-space code: fills mode, width, height, rawBytes and
// exactRowStride, or leaves the empty plan. The regional decoder asks the
// same question when it opens a file, so probe and decoder agree.
void ClassifyRegionalRawDecoder(RawDecodePlan& plan, LibRaw& processor, std::int32_t cameraColorSpace);

// The facts of an opened file that the plan's special estimates read.
struct RawPlanFacts {
  std::int32_t cameraColorSpace = 8;
  std::string model;        // LibRaw model text
  std::string decoderName;  // LibRaw's unpack function name
  std::uint32_t dngVersion = 0;
  std::uint32_t filters = 0;
  std::int32_t colors = 0;
  std::uint32_t rawCount = 0;
  std::uint32_t makerIndex = 0;
  std::uint32_t pentaxQuality = 0;
  bool pixelShiftOption = false;  // LibRaw asked to merge Pentax pixel-shift frames
  bool rawSpeed = false;          // LibRaw built with RawSpeed
  std::int32_t width = 0;  // LibRaw width, height, raw and image sizes
  std::int32_t height = 0;
  std::int32_t rawWidth = 0;
  std::int32_t rawHeight = 0;
  std::int32_t imageWidth = 0;
  std::int32_t imageHeight = 0;
};

// Adds the Phase One IQ4 qualification, the half-cell count of very large
// sensors and the four-colour multi-shot bytes to a classified plan. They
// are only given for a decode under a context. Reads the developer switches.
void AddSpecialRawDecodeEstimates(RawDecodePlan& plan, const RawPlanFacts& facts, const RawDecodeContext* context);

}  // namespace vell
