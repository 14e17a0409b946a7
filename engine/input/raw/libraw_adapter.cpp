#include "engine/input/raw/libraw_adapter.h"

#include <tiffio.h>

#include <limits>
#include <mutex>

#include "engine/input/readers/memory_tiff_client.h"
#include "engine/input/readers/tiff_block_table.h"
#include "engine/input/readers/tiff_handle.h"

namespace vell::libraw_compat {
namespace {

constexpr ttag_t kTagOpcodeList1 = 51008;
constexpr ttag_t kTagOpcodeList2 = 51009;
constexpr ttag_t kTagOpcodeList3 = 51022;
constexpr ttag_t kTagDefaultUserCrop = 51125;

const TIFFFieldInfo kDngFieldInfo[] = {
    {kTagOpcodeList1, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("OpcodeList1")},
    {kTagOpcodeList2, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("OpcodeList2")},
    {kTagOpcodeList3, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_UNDEFINED, FIELD_CUSTOM, 1, 1,
     const_cast<char*>("OpcodeList3")},
    {kTagDefaultUserCrop, 4, 4, TIFF_RATIONAL, FIELD_CUSTOM, 1, 0, const_cast<char*>("DefaultUserCrop")},
};

TIFFExtendProc g_previousExtender = nullptr;

// The tags must be known before a directory is read: libtiff gives unknown
// tags anonymous definitions whose get conventions differ.
void ExtendWithDngTags(TIFF* tif) {
  for (const TIFFFieldInfo& info : kDngFieldInfo) {
    if (TIFFFindField(tif, info.field_tag, TIFF_ANY) == nullptr) TIFFMergeFieldInfo(tif, &info, 1);
  }
  if (g_previousExtender != nullptr) g_previousExtender(tif);
}

void InstallDngTagExtender() {
  static std::once_flag once;
  std::call_once(once, [] { g_previousExtender = TIFFSetTagExtender(ExtendWithDngTags); });
}

// Reads the tags of the current directory into `probe` when it is a raw
// image larger than the best one so far.
void ConsiderDirectory(TIFF* tif, DngTagProbe& probe, std::uint64_t& bestArea) {
  std::uint32_t subfileType = 0;
  TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfileType);
  if (subfileType != 0) return;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  const std::uint64_t area = std::uint64_t{width} * height;
  if (area <= bestArea) return;
  bestArea = area;
  probe = DngTagProbe{};
  probe.ok = true;
  probe.width = width;
  probe.height = height;
  const TiffBlockTableCheck table = CheckTiffBlockTable(tif, std::numeric_limits<std::uint64_t>::max());
  probe.blockTableReason = table.reason;
  probe.blockTableTruncated = table.truncated;
  const ttag_t lists[3] = {kTagOpcodeList1, kTagOpcodeList2, kTagOpcodeList3};
  for (int i = 0; i < 3; ++i) {
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    if (TIFFGetField(tif, lists[i], &count, &bytes) == 1 && bytes != nullptr) {
      probe.opcodeLists[static_cast<std::size_t>(i)].assign(bytes, bytes + count);
    }
  }
  float* crop = nullptr;
  if (TIFFGetField(tif, kTagDefaultUserCrop, &crop) == 1 && crop != nullptr) {
    probe.hasUserCrop = true;
    for (int i = 0; i < 4; ++i) probe.userCrop[static_cast<std::size_t>(i)] = crop[i];
  }
}

}  // namespace

UnpackerState ReadUnpackerState(LibRaw& raw) {
  libraw_internal_data_t* internal = raw.get_internal_data_pointer();
  UnpackerState state;
  state.panasonicBitsPerSample = internal->unpacker_data.pana_bpp;
  state.dataOffset = internal->unpacker_data.data_offset;
  state.dataSize = internal->unpacker_data.data_size;
  state.samplesPerPixel = internal->unpacker_data.tiff_samples;
  state.bitsPerSample = internal->unpacker_data.tiff_bps;
  state.sampleFormat = internal->unpacker_data.tiff_sampleformat;
  state.input = internal->internal_data.input;
  return state;
}

DngTagProbe ProbeDngTags(const std::string& path, const void* data, std::size_t size) {
  DngTagProbe probe;
  InstallDngTagExtender();
  TiffOpenSettings settings;
  settings.memoryName = "dng-tag-probe";
  MemoryTiffSource source;
  TiffHandle owned;
  if (data != nullptr && size > 0) {
    source.data = static_cast<const std::uint8_t*>(data);
    source.size = size;
    owned = OpenTiffMemory(source, settings);
  } else if (!path.empty()) {
    owned = OpenTiffFile(path, settings);
  }
  if (!owned) return probe;
  TIFF* tif = owned.get();

  std::uint64_t bestArea = 0;
  for (tdir_t dir = 0; dir < 64; ++dir) {
    if (TIFFSetDirectory(tif, dir) != 1) break;
    ConsiderDirectory(tif, probe, bestArea);
    std::uint16_t subCount = 0;
    std::uint64_t* subOffsets = nullptr;
    std::vector<std::uint64_t> offsets;
    if (TIFFGetField(tif, TIFFTAG_SUBIFD, &subCount, &subOffsets) == 1 && subOffsets != nullptr) {
      offsets.assign(subOffsets, subOffsets + subCount);
    }
    for (std::uint64_t offset : offsets) {
      if (TIFFSetSubDirectory(tif, offset) == 1) ConsiderDirectory(tif, probe, bestArea);
    }
  }
  return probe;
}

bool LibRawHasDngSdk() { return (LibRaw::capabilities() & LIBRAW_CAPS_DNGSDK) != 0; }
// Later LibRaw versions report RawSpeed 3 as 0x100; 0.20 knows only bit 1.
bool LibRawHasRawSpeed() { return (LibRaw::capabilities() & (LIBRAW_CAPS_RAWSPEED | 0x100u)) != 0; }

std::vector<RawThumbnailItem> ThumbnailList(LibRaw& raw) {
  constexpr int kListJpeg = 4;
  const libraw_thumbnail_t& main = raw.imgdata.thumbnail;
  if (main.tlength == 0 && main.twidth == 0 && main.theight == 0) return {};
  RawThumbnailItem item;
  item.format = raw.is_jpeg_thumb() ? kListJpeg : 0;
  item.width = main.twidth;
  item.height = main.theight;
  item.length = main.tlength;
  return {item};
}

int UnpackListedThumbnail(LibRaw& raw, int index) {
  if (index != 0 || ThumbnailList(raw).empty()) return LIBRAW_REQUEST_FOR_NONEXISTENT_IMAGE;
  return raw.unpack_thumb();
}

}  // namespace vell::libraw_compat
