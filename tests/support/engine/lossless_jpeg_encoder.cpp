#include "tests/support/engine/lossless_jpeg_encoder.h"

#include <opencv2/core.hpp>
#include <stdexcept>

namespace vell::testing {
namespace {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void Put(std::uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      current_ = static_cast<std::uint8_t>((current_ << 1) | ((value >> i) & 1u));
      if (++count_ == 8) Emit();
    }
  }

  // Pads the last byte with one bits.
  void Flush() {
    while (count_ != 0) Put(1, 1);
  }

 private:
  void Emit() {
    out_.push_back(current_);
    if (current_ == 0xff) out_.push_back(0x00);
    current_ = 0;
    count_ = 0;
  }

  std::vector<std::uint8_t>& out_;
  std::uint8_t current_ = 0;
  int count_ = 0;
};

void PutU16(std::vector<std::uint8_t>& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

std::int32_t Predict(int predictor, std::int32_t a, std::int32_t b, std::int32_t c) {
  switch (predictor) {
    case 1: return a;
    case 2: return b;
    case 3: return c;
    case 4: return a + b - c;
    case 5: return a + ((b - c) >> 1);
    case 6: return b + ((a - c) >> 1);
    default: return (a + b) >> 1;
  }
}

// Every difference category 0..16 gets the 5-bit code equal to its number.
constexpr int kCodeLength = 5;

void PutDifference(BitWriter& writer, std::int32_t difference) {
  difference &= 0xffff;
  if (difference == 0x8000) {
    writer.Put(16, kCodeLength);
    return;
  }
  if (difference > 0x8000) difference -= 0x10000;
  const std::int32_t magnitude = difference < 0 ? -difference : difference;
  int category = 0;
  while ((1 << category) <= magnitude) ++category;
  writer.Put(static_cast<std::uint32_t>(category), kCodeLength);
  if (category == 0) return;
  const std::int32_t bits = difference < 0 ? difference + (1 << category) - 1 : difference;
  writer.Put(static_cast<std::uint32_t>(bits), category);
}

}  // namespace

std::vector<std::uint8_t> EncodeLosslessJpeg(const cv::Mat& image, const LosslessJpegOptions& options) {
  if (image.depth() != CV_16U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::invalid_argument("EncodeLosslessJpeg needs a 16-bit one- or three-channel image");
  }
  const int components = image.channels();
  const int width = image.cols;
  const int height = image.rows;
  std::vector<std::uint8_t> out{0xff, 0xd8};

  // Frame header.
  out.push_back(0xff);
  out.push_back(static_cast<std::uint8_t>(options.frameMarker));
  PutU16(out, 8 + 3 * components);
  out.push_back(static_cast<std::uint8_t>(options.precision));
  PutU16(out, height);
  PutU16(out, width);
  out.push_back(static_cast<std::uint8_t>(components));
  for (int c = 0; c < components; ++c) {
    out.push_back(static_cast<std::uint8_t>(c + 1));
    out.push_back(static_cast<std::uint8_t>(options.samplingFactor));
    out.push_back(0);
  }

  // One Huffman table (class 0, id 0).
  out.push_back(0xff);
  out.push_back(0xc4);
  PutU16(out, 2 + 17 + 17);
  out.push_back(0x00);
  for (int length = 1; length <= 16; ++length) out.push_back(length == kCodeLength ? 17 : 0);
  for (int category = 0; category <= 16; ++category) out.push_back(static_cast<std::uint8_t>(category));

  if (options.restartInterval > 0) {
    out.push_back(0xff);
    out.push_back(0xdd);
    PutU16(out, 4);
    PutU16(out, options.restartInterval);
  }

  // Scan header.
  const int scanComponents = options.scanComponents < 0 ? components : options.scanComponents;
  out.push_back(0xff);
  out.push_back(0xda);
  PutU16(out, 6 + 2 * scanComponents);
  out.push_back(static_cast<std::uint8_t>(scanComponents));
  for (int i = 0; i < scanComponents; ++i) {
    const int c = options.reverseScanOrder ? scanComponents - 1 - i : i;
    out.push_back(static_cast<std::uint8_t>(c + 1));
    out.push_back(0x00);
  }
  out.push_back(static_cast<std::uint8_t>(options.predictor));
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(options.pointTransform & 0x0f));

  BitWriter writer(out);
  const int shift = options.pointTransform;
  auto sample = [&](int y, int x, int c) -> std::int32_t {
    return image.ptr<std::uint16_t>(y)[x * components + c] >> shift;
  };
  const int firstValue = 1 << (16 - shift - 1);
  long long pixelIndex = 0;
  int restartCount = 0;
  bool firstRow = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (options.restartInterval > 0 && pixelIndex > 0 && pixelIndex % options.restartInterval == 0) {
        writer.Flush();
        out.push_back(0xff);
        out.push_back(static_cast<std::uint8_t>(0xd0 + (restartCount & 7)));
        ++restartCount;
        if (x == 0) firstRow = true;
      }
      for (int c = 0; c < scanComponents; ++c) {
        std::int32_t prediction;
        if (firstRow) {
          prediction = x == 0 ? firstValue : sample(y, x - 1, c);
        } else if (x == 0) {
          prediction = sample(y - 1, x, c);
        } else {
          prediction = Predict(options.predictor, sample(y, x - 1, c), sample(y - 1, x, c), sample(y - 1, x - 1, c));
        }
        PutDifference(writer, sample(y, x, c) - prediction);
      }
      ++pixelIndex;
    }
    firstRow = false;
  }
  writer.Flush();
  if (options.writeEndMarker) {
    out.push_back(0xff);
    out.push_back(0xd9);
  }
  return out;
}

}  // namespace vell::testing
