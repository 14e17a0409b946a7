#include "engine/input/readers/trichrome_artifact_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <vector>

#include <tiffio.h>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/readers/technical_mono_tiff.h"
#include "engine/input/readers/trichrome_tiff_reader.h"
#include "engine/input/readers/tiff_handle.h"
#include "engine/input/readers/tiff_region_reader.h"
#include "engine/input/reasons/input_reasons.h"

namespace vell {

namespace {

constexpr std::uint64_t kBaseRequirement = 64ull * 1024 * 1024;

std::atomic<std::uint64_t> g_tempCounter{0};

void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

// Classic TIFF unless the samples need 64-bit offsets.
const char* WriteMode(std::uint64_t columns, std::uint64_t rows) {
  if (columns == 0 || rows == 0) return "w";
  if (columns > std::numeric_limits<std::uint64_t>::max() / rows) return "w8";
  const std::uint64_t pixels = columns * rows;
  if (pixels > std::numeric_limits<std::uint64_t>::max() / 6) return "w8";
  return pixels * 6 >= (1ull << 31) ? "w8" : "w";
}

// An exclusively created temporary file written through libtiff; removed
// unless published.
class TempTiff {
 public:
  explicit TempTiff(std::string path) : path_(std::move(path)) {}
  ~TempTiff() {
    Close();
    if (!published_ && created_) ::unlink(path_.c_str());
  }
  bool Open(const char* mode) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return false;
    created_ = true;
    tif_.reset(TIFFFdOpen(fd_, path_.c_str(), mode));
    if (!tif_) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    return true;
  }
  TIFF* tif() const { return tif_.get(); }
  // Flushes libtiff's buffers and the file's data to stable storage.
  bool Sync() { return tif_ && TIFFFlush(tif_.get()) == 1 && ::fsync(fd_) == 0; }
  void Close() {
    tif_.reset();  // closes fd_
    fd_ = -1;
  }
  bool Publish(const std::string& destination) {
    Close();
    if (!RenamePath(path_, destination)) return false;
    published_ = true;
    const std::string folder = std::filesystem::path(destination).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

 private:
  std::string path_;
  TiffHandle tif_;
  int fd_ = -1;
  bool created_ = false;
  bool published_ = false;
};

void SetArtifactTags(TIFF* tif, std::uint32_t columns, std::uint32_t rows, const char* description,
                     const std::vector<std::uint8_t>* icc) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, columns);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, rows);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<std::uint16_t>(3));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(16));
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, static_cast<std::uint16_t>(SAMPLEFORMAT_UINT));
  TIFFSetField(tif, TIFFTAG_ORIENTATION, static_cast<std::uint16_t>(ORIENTATION_TOPLEFT));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, static_cast<std::uint16_t>(PLANARCONFIG_CONTIG));
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, static_cast<std::uint16_t>(PHOTOMETRIC_RGB));
  TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<std::uint16_t>(COMPRESSION_NONE));
  TIFFSetField(tif, TIFFTAG_SOFTWARE, kTrichromeSoftwareMarker);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (icc) TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
}

bool CreateParent(const std::string& destination) {
  std::error_code ec;
  const auto parent = std::filesystem::path(destination).parent_path();
  if (parent.empty()) return true;
  std::filesystem::create_directories(parent, ec);
  return !ec;
}

struct MonoSource {
  TiffHandle tif;
  TechnicalMonoTiffLayout layout;
};

TiffHandle OpenMonoSource(const std::string& path) {
  TiffOpenSettings settings;
  settings.mode = "rC";
  settings.maxSingleAllocation = 0;
  return OpenTiffFile(path, settings);
}

}  // namespace

std::string MakeArtifactTempPath(const std::string& destination) {
  if (destination.empty()) return {};
  const auto parent = std::filesystem::path(destination).parent_path();
  std::string name = ".kestrine-part-";
  name.append(std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))
      .append("-")
      .append(std::to_string(g_tempCounter.fetch_add(1)));
  return (parent / name).string();
}

bool RenamePath(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

int CheckArtifactSamples(const cv::Mat& image) {
  if (image.empty() || image.type() != CV_32FC3) return 1;
  for (int y = 0; y < image.rows; ++y) {
    const float* row = image.ptr<float>(y);
    for (int i = 0; i < image.cols * 3; ++i) {
      if (!std::isfinite(row[i])) return 2;
      if (row[i] < 0.0f || row[i] > 1.0f) return 3;
    }
  }
  return 0;
}

bool WriteTrichromeArtifactTiff(const cv::Mat& image, const std::string& destination, int colorState,
                                std::string* error) {
  if (image.empty() || image.type() != CV_32FC3) {
    SetError(error, input_reason::kArtifactEmptyOrNonRgb);
    return false;
  }
  if (destination.empty()) {
    SetError(error, input_reason::kArtifactInvalidPath);
    return false;
  }
  if (!CreateParent(destination)) {
    SetError(error, input_reason::kArtifactCreateDirFailed);
    return false;
  }
  std::vector<std::uint8_t> icc;
  if (colorState == 1) {
    icc = BuildLinearRec2020IccProfile();
    if (icc.empty()) {
      SetError(error, input_reason::kArtifactIccCreateFailed);
      return false;
    }
  }
  const std::string tempPath = MakeArtifactTempPath(destination);
  if (tempPath.empty()) {
    SetError(error, input_reason::kArtifactInvalidPath);
    return false;
  }
  TempTiff temp(tempPath);
  if (!temp.Open(WriteMode(static_cast<std::uint64_t>(image.cols), static_cast<std::uint64_t>(image.rows)))) {
    SetError(error, input_reason::kArtifactTiffOpenFailed);
    return false;
  }
  SetArtifactTags(temp.tif(), static_cast<std::uint32_t>(image.cols), static_cast<std::uint32_t>(image.rows),
                  colorState == 1 ? kTrichromeDescriptionRec2020 : kTrichromeDescriptionDeviceRgb,
                  colorState == 1 ? &icc : nullptr);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(image.cols) * 3);
  for (int y = 0; y < image.rows; ++y) {
    const float* src = image.ptr<float>(y);
    for (std::size_t i = 0; i < row.size(); ++i) {
      const float v = src[i];
      if (!std::isfinite(v)) {
        SetError(error, input_reason::kArtifactNonFinite);
        return false;
      }
      if (v < 0.0f || v > 1.0f) {
        SetError(error, input_reason::kArtifactTiffRangeUnsupported);
        return false;
      }
      row[i] = static_cast<std::uint16_t>(std::lround(static_cast<double>(v) * 65535.0));
    }
    if (TIFFWriteScanline(temp.tif(), row.data(), static_cast<std::uint32_t>(y), 0) < 0) {
      SetError(error, input_reason::kArtifactTiffWriteFailed);
      return false;
    }
  }
  if (!temp.Sync()) {
    SetError(error, input_reason::kArtifactTiffWriteFailed);
    return false;
  }
  if (!temp.Publish(destination)) {
    SetError(error, input_reason::kArtifactRenameFailed);
    return false;
  }
  SetError(error, "ok");
  return true;
}

int StreamTechnicalMonoTrichromeArtifact(const std::array<std::string, 3>& sources, const std::string& destination,
                                         std::uint32_t* width, std::uint32_t* height, std::string* error,
                                         std::uint64_t budgetBytes,
                                         const std::array<const FlatFieldCalibration*, 3>& flatFields,
                                         const std::array<std::uint32_t, 2>* expectedExtent,
                                         const CancelToken& cancelled) {
  auto fail = [&](const char* reason, int code) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (reason) SetError(error, reason);
    return code;
  };
  if (destination.empty()) return fail(input_reason::kArtifactInvalidPath, 2);
  const int given = (flatFields[0] ? 1 : 0) + (flatFields[1] ? 1 : 0) + (flatFields[2] ? 1 : 0);
  if (given != 0 && given != 3) return fail(input_reason::kArtifactMonoFlatFieldInvalid, 2);
  const bool withFlat = given == 3;
  if (withFlat) {
    for (const FlatFieldCalibration* f : flatFields) {
      if (f->sensorFamily != "mono" || f->rawPipelineFamily != "technical_mono_tiff" ||
          !ValidateFlatFieldCalibration(*f, nullptr)) {
        return fail(input_reason::kArtifactMonoFlatFieldInvalid, 2);
      }
    }
  }
  std::array<MonoSource, 3> src;
  std::uint64_t requirement = kBaseRequirement;
  for (int i = 0; i < 3; ++i) {
    MonoSource& s = src[static_cast<std::size_t>(i)];
    s.tif = OpenMonoSource(sources[static_cast<std::size_t>(i)]);
    s.layout.tiff = s.tif.get();
    std::string reason;
    if (ReadTechnicalMonoTiffLayout(&s.layout, &reason) != 0) {
      SetError(error, reason.c_str());
      return fail(nullptr, 1);
    }
    if (expectedExtent && (s.layout.width != (*expectedExtent)[0] || s.layout.height != (*expectedExtent)[1])) {
      return fail(input_reason::kArtifactStreamExtentChanged, 2);
    }
    if (i > 0 && (s.layout.width != src[0].layout.width || s.layout.height != src[0].layout.height)) {
      return fail(input_reason::kComposeDimensionMismatch, 2);
    }
    if (withFlat) {
      const FlatFieldCalibration& f = *flatFields[static_cast<std::size_t>(i)];
      if (f.visibleWidth != s.layout.width || f.visibleHeight != s.layout.height || f.activeAreaOriginX != 0 ||
          f.activeAreaOriginY != 0) {
        return fail(input_reason::kArtifactMonoFlatFieldGeometryMismatch, 2);
      }
      if (f.primaryInputSha256 != BuildTechnicalMonoTiffIdentity(s.layout.bitsPerSample)) {
        return fail(input_reason::kArtifactMonoFlatFieldInterpretationMismatch, 2);
      }
    }
    std::uint64_t estimate = 0;
    if (!EstimateTechnicalMonoTiffLayoutBytes(s.layout, &estimate)) {
      return fail(input_reason::kArtifactStreamBudgetChanged, 2);
    }
    if (budgetBytes != 0) {
      const std::uint64_t left = budgetBytes > requirement ? budgetBytes - requirement : 0;
      if (left < estimate) return fail(input_reason::kArtifactStreamBudgetChanged, 2);
    }
    if (requirement > std::numeric_limits<std::uint64_t>::max() - estimate) {
      return fail(input_reason::kArtifactStreamBudgetChanged, 2);
    }
    requirement += estimate;
    s.layout.scanline.assign(static_cast<std::size_t>(s.layout.width) * s.layout.bitsPerSample / 8, 0);
  }
  if (!CreateParent(destination)) return fail(input_reason::kArtifactCreateDirFailed, 2);
  const std::string tempPath = MakeArtifactTempPath(destination);
  if (tempPath.empty()) return fail(input_reason::kArtifactInvalidPath, 2);
  const std::uint32_t W = src[0].layout.width, H = src[0].layout.height;
  bool cancelledNow = false, rangeFailure = false, ioFailure = false;
  {
    TempTiff temp(tempPath);
    if (!temp.Open(WriteMode(W, H))) return fail(input_reason::kArtifactTiffOpenFailed, 2);
    SetArtifactTags(temp.tif(), W, H, kTrichromeDescriptionDeviceRgb, nullptr);
    std::vector<std::uint16_t> row(static_cast<std::size_t>(W) * 3, 0);
    for (std::uint32_t j = 0; j < H && !ioFailure && !rangeFailure; ++j) {
      if (cancelled.Cancelled()) {
        cancelledNow = true;
        break;
      }
      for (MonoSource& s : src) {
        if (TIFFReadScanline(s.tif.get(), s.layout.scanline.data(), j, 0) < 0) ioFailure = true;
      }
      if (ioFailure) break;
      for (std::uint32_t x = 0; x < W && !rangeFailure; ++x) {
        for (int c = 0; c < 3; ++c) {
          const MonoSource& s = src[static_cast<std::size_t>(c)];
          const std::uint32_t sample = s.layout.bitsPerSample == 8
                                           ? s.layout.scanline[x] * 257u
                                           : reinterpret_cast<const std::uint16_t*>(s.layout.scanline.data())[x];
          std::uint16_t out = static_cast<std::uint16_t>(sample);
          if (withFlat) {
            const double g = SampleFlatFieldGain(*flatFields[static_cast<std::size_t>(c)], nullptr, x, j)[0];
            const double v = sample * g;
            if (v > 65535.0) {
              rangeFailure = true;
              break;
            }
            out = static_cast<std::uint16_t>(std::lround(v));
          }
          row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(c)] = out;
        }
      }
      if (!rangeFailure && TIFFWriteScanline(temp.tif(), row.data(), j, 0) < 0) ioFailure = true;
    }
    if (!cancelledNow && !ioFailure && !rangeFailure && !temp.Sync()) ioFailure = true;
    temp.Close();
    for (MonoSource& s : src) s.tif.reset();
    if (cancelled.Cancelled()) cancelledNow = true;
    if (cancelledNow) return fail(input_reason::kSuperseded, 2);
    if (ioFailure) return fail(input_reason::kArtifactTiffStreamFailed, 2);
    if (rangeFailure) return fail(input_reason::kArtifactTiffRangeUnsupported, 3);
    if (!temp.Publish(destination)) return fail(input_reason::kArtifactRenameFailed, 2);
  }
  if (width) *width = W;
  if (height) *height = H;
  SetError(error, "ok");
  return 0;
}

}  // namespace vell
