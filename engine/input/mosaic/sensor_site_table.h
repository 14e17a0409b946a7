// Colour, black level and channel scale of every raw position of a mosaic,
// stored once per repeat of the colour filter array and the black pattern,
// so that the sensor paths normalise samples with a table lookup.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cv {
class Mat;
}

namespace vell {

// A read-only view of LibRaw's unpacked 16-bit mosaic.
struct SensorMosaicView {
  const std::uint16_t* raw = nullptr;  // raw row 0, column 0
  std::size_t pitch = 0;               // samples per raw row
  int rawWidth = 0;
  int rawRows = 0;

  const std::uint16_t* Row(int rawRow) const { return raw + static_cast<std::size_t>(rawRow) * pitch; }
  bool Valid() const { return raw != nullptr && pitch > 0 && rawWidth > 0 && rawRows > 0; }
};

// A rectangle in raw coordinates.
struct SensorWindow {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

class SensorSiteTable {
 public:
  // Largest table built; larger periods are refused.
  static constexpr int kMaxEntries = 1 << 16;

  // `colourAt` gives the CFA colour of a raw position (values above 3 are
  // kept as they are for classification); `colourPeriod` and `blackPeriod`
  // are the (rows, columns) repeats of the colours and of the black levels.
  // Black and scale of a site use the colour `unknownColourAs` when its
  // colour is above 3. Returns false when the combined period is too large.
  bool Build(const std::function<int(int row, int column)>& colourAt, std::array<int, 2> colourPeriod,
             const std::function<float(int colour, int row, int column)>& blackAt, std::array<int, 2> blackPeriod,
             const std::array<float, 4>& scale, int unknownColourAs);

  int rowPeriod() const { return rowPeriod_; }
  int columnPeriod() const { return columnPeriod_; }

  int Colour(int row, int column) const { return colour_[Index(row, column)]; }
  float Black(int row, int column) const { return black_[Index(row, column)]; }
  float Scale(int row, int column) const { return scale_[Index(row, column)]; }
  float Value(std::uint16_t raw, int row, int column) const {
    const std::size_t i = Index(row, column);
    const float v = static_cast<float>(raw) - black_[i];
    return v > 0.0f ? v * scale_[i] : 0.0f;
  }

  // Normalised samples of a raw rectangle into a CV_32FC1 matrix.
  void Normalise(const SensorMosaicView& mosaic, const SensorWindow& rect, cv::Mat& out) const;
  // Normalised samples clamped to `ceiling` and quantised to 16 bits with
  // the factor 65535 / ceiling (OpenCV's rounding and saturation).
  void NormaliseQuantised(const SensorMosaicView& mosaic, const SensorWindow& rect, float ceiling, cv::Mat& out) const;
  // The same clamped and quantised to 8 bits with the factor 255 / ceiling.
  void NormaliseQuantised8(const SensorMosaicView& mosaic, const SensorWindow& rect, float ceiling, cv::Mat& out) const;

 private:
  std::size_t Index(int row, int column) const {
    return static_cast<std::size_t>(row % rowPeriod_) * static_cast<std::size_t>(columnPeriod_) +
           static_cast<std::size_t>(column % columnPeriod_);
  }

  int rowPeriod_ = 1;
  int columnPeriod_ = 1;
  std::vector<std::uint8_t> colour_{0};
  std::vector<float> black_{0.0f};
  std::vector<float> scale_{1.0f};
};

}  // namespace vell
