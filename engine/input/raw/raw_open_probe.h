// Opening a camera RAW with LibRaw's identification step only (no unpack)
// and describing it as a RawOpenResult.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/input/raw/raw_decode_records.h"

class LibRaw;

namespace vell {

RawOpenResult OpenRawFile(const std::string& path);
// `path` serves only the file-extension tests.
RawOpenResult OpenRawBuffer(const std::string& path, const void* data, std::size_t size);

// Describes a processor on which open_file or open_buffer succeeded; does not
// change it. `data`/`size` name the bytes it was opened from, if any (the DNG
// tags LibRaw does not report are read from them, else from `path`).
RawOpenResult DescribeOpenedRaw(LibRaw& raw, const std::string& path, const void* data = nullptr,
                                std::size_t size = 0);

// "non_mosaic", "xtrans", "phase_one_bayer", "hasselblad_3fr_bayer",
// "hasselblad_bayer" or "standard_bayer".
std::string ClassifyMosaicFamily(const std::string& cameraMake, const std::string& path, std::uint32_t cfaPattern);

// Three rows of four floats (the fourth column ignored): all nine values
// finite and |det| > 1e-10.
bool IsUsableColorMatrix(const float m[3][4]);

// True when a DNG opcode list 3 holds only supported opcodes
// (WarpRectilinear, FixVignetteRadial) and lists 1 and 2 are empty.
bool DngOpcodeListsSupported(std::size_t list1Bytes, std::size_t list2Bytes, const std::uint8_t* list3,
                             std::size_t list3Bytes);

// Checks a processor right after open_file/open_buffer returned openStatus;
// may raise the raw memory limit and clear the DNG stage-3 options for the
// decode that follows. `data`/`size` name the opened bytes, if any. A test
// fault hook that answers the point "raw.large_lossless_dng" raises the
// limit of any such DNG as if it were large.
int ProbeOpenedDng(LibRaw& raw, const std::string& path, int openStatus, std::string* reason, std::int32_t mode,
                   const void* data = nullptr, std::size_t size = 0);

}  // namespace vell
