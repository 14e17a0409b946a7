#include "tests/support/engine/lossless_jpeg_encoder.h"

#include <opencv2/core.hpp>
#include <algorithm>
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

// The category of a 16-bit difference (modulo 2^16) and its extra bits.
struct CodedDifference {
  int category = 0;
  std::uint32_t bits = 0;
};

CodedDifference Categorise(std::int32_t difference) {
  difference &= 0xffff;
  if (difference == 0x8000) return {16, 0};  // category 16 carries no extra bits
  if (difference > 0x8000) difference -= 0x10000;
  const std::int32_t magnitude = difference < 0 ? -difference : difference;
  int category = 0;
  while ((1 << category) <= magnitude) ++category;
  if (category == 0) return {0, 0};
  const std::int32_t bits = difference < 0 ? difference + (1 << category) - 1 : difference;
  return {category, static_cast<std::uint32_t>(bits)};
}

// One Huffman table: code length and canonical code per category, and the
// BITS and HUFFVAL lists a DHT segment carries.
struct HuffmanTable {
  std::array<int, 17> length{};
  std::array<std::uint32_t, 17> code{};
  std::array<std::uint8_t, 16> counts{};  // codes of length 1..16
  std::vector<std::uint8_t> values;       // categories by length, then value
};

HuffmanTable CanonicalTable(const std::array<int, 17>& lengths) {
  HuffmanTable table;
  table.length = lengths;
  for (int length = 1; length <= 16; ++length) {
    for (int category = 0; category <= 16; ++category) {
      if (lengths[category] == length) {
        table.values.push_back(static_cast<std::uint8_t>(category));
        ++table.counts[length - 1];
      }
    }
  }
  // Canonical codes: consecutive within a length, doubled between lengths.
  std::uint32_t code = 0;
  std::size_t next = 0;
  for (int length = 1; length <= 16; ++length) {
    for (int i = 0; i < table.counts[length - 1]; ++i) table.code[table.values[next++]] = code++;
    code <<= 1;
  }
  return table;
}

HuffmanTable FlatTable() {
  std::array<int, 17> lengths{};
  lengths.fill(5);
  return CanonicalTable(lengths);
}

void PutDifference(BitWriter& writer, const HuffmanTable& table, std::int32_t difference) {
  const CodedDifference coded = Categorise(difference);
  writer.Put(table.code[coded.category], table.length[coded.category]);
  if (coded.category != 0 && coded.category != 16) writer.Put(coded.bits, coded.category);
}

void PutTable(std::vector<std::uint8_t>& out, const HuffmanTable& table, int id) {
  out.push_back(0xff);
  out.push_back(0xc4);
  PutU16(out, 2 + 1 + 16 + static_cast<int>(table.values.size()));
  out.push_back(static_cast<std::uint8_t>(id));  // class 0 (DC), table id
  for (std::uint8_t count : table.counts) out.push_back(count);
  out.insert(out.end(), table.values.begin(), table.values.end());
}

}  // namespace

std::array<int, 17> OptimalCategoryCodeLengths(const std::array<std::uint64_t, 17>& frequencies) {
  // Annex K.2: symbol 17 stands for the reserved all-ones code.
  constexpr int kSymbols = 18;
  std::array<std::uint64_t, kSymbols> freq{};
  for (int i = 0; i < 17; ++i) freq[i] = frequencies[i];
  freq[17] = 1;
  std::array<int, kSymbols> codesize{};
  std::array<int, kSymbols> others{};
  others.fill(-1);
  for (;;) {
    int v1 = -1, v2 = -1;
    for (int i = 0; i < kSymbols; ++i) {  // least frequency, the larger index on ties
      if (freq[i] != 0 && (v1 < 0 || freq[i] <= freq[v1])) v1 = i;
    }
    for (int i = 0; i < kSymbols; ++i) {
      if (i != v1 && freq[i] != 0 && (v2 < 0 || freq[i] <= freq[v2])) v2 = i;
    }
    if (v2 < 0) break;
    freq[v1] += freq[v2];
    freq[v2] = 0;
    ++codesize[v1];
    while (others[v1] >= 0) {
      v1 = others[v1];
      ++codesize[v1];
    }
    others[v1] = v2;
    ++codesize[v2];
    while (others[v2] >= 0) {
      v2 = others[v2];
      ++codesize[v2];
    }
  }
  std::array<int, 33> bits{};
  for (int i = 0; i < kSymbols; ++i) {
    if (codesize[i] != 0) ++bits[codesize[i]];
  }
  // Annex K.3: no code longer than 16 bits.
  for (int i = 32; i > 16; --i) {
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  }
  // Drop the reserved code: the longest length loses one code.
  int longest = 16;
  while (longest > 0 && bits[longest] == 0) --longest;
  if (longest > 0) --bits[longest];
  // Hand the lengths out again, shortest first to the most frequent.
  std::array<int, 17> order{};
  for (int i = 0; i < 17; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return frequencies[a] > frequencies[b]; });
  std::array<int, 17> lengths{};
  int length = 1;
  for (int symbol : order) {
    if (frequencies[symbol] == 0) break;
    while (length <= 16 && bits[length] == 0) ++length;
    if (length > 16) break;
    lengths[symbol] = length;
    --bits[length];
  }
  return lengths;
}

std::vector<std::uint8_t> EncodeLosslessJpeg(const cv::Mat& image, const LosslessJpegOptions& options) {
  if (image.depth() != CV_16U || (image.channels() != 1 && image.channels() != 3)) {
    throw std::invalid_argument("EncodeLosslessJpeg needs a 16-bit one- or three-channel image");
  }
  const int components = image.channels();
  const int width = image.cols;
  const int height = image.rows;
  const int scanComponents = options.scanComponents < 0 ? components : options.scanComponents;

  // The differences in stream order; a restart comes before the pixel it
  // names.
  const int shift = options.pointTransform;
  auto sample = [&](int y, int x, int c) -> std::int32_t {
    return image.ptr<std::uint16_t>(y)[x * components + c] >> shift;
  };
  const int firstValue = 1 << (16 - shift - 1);
  std::vector<std::int32_t> differences;
  std::vector<std::size_t> restartsBefore;  // index into differences
  long long pixelIndex = 0;
  bool firstRow = true;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (options.restartInterval > 0 && pixelIndex > 0 && pixelIndex % options.restartInterval == 0) {
        restartsBefore.push_back(differences.size());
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
        differences.push_back(sample(y, x, c) - prediction);
      }
      ++pixelIndex;
    }
    firstRow = false;
  }

  // One table per scan component, fitted to its own differences.
  std::vector<HuffmanTable> tables;
  if (options.flatTable) {
    tables.push_back(FlatTable());
  } else {
    std::vector<std::array<std::uint64_t, 17>> frequencies(static_cast<std::size_t>(std::max(scanComponents, 1)));
    for (std::size_t i = 0; i < differences.size(); ++i) {
      ++frequencies[i % static_cast<std::size_t>(scanComponents)][Categorise(differences[i]).category];
    }
    for (const auto& f : frequencies) tables.push_back(CanonicalTable(OptimalCategoryCodeLengths(f)));
  }
  auto tableOf = [&](int scanIndex) -> int { return options.flatTable ? 0 : scanIndex; };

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
  for (std::size_t t = 0; t < tables.size(); ++t) PutTable(out, tables[t], static_cast<int>(t));

  if (options.restartInterval > 0) {
    out.push_back(0xff);
    out.push_back(0xdd);
    PutU16(out, 4);
    PutU16(out, options.restartInterval);
  }

  // Scan header.
  out.push_back(0xff);
  out.push_back(0xda);
  PutU16(out, 6 + 2 * scanComponents);
  out.push_back(static_cast<std::uint8_t>(scanComponents));
  for (int i = 0; i < scanComponents; ++i) {
    const int c = options.reverseScanOrder ? scanComponents - 1 - i : i;
    out.push_back(static_cast<std::uint8_t>(c + 1));
    out.push_back(static_cast<std::uint8_t>(tableOf(i) << 4));
  }
  out.push_back(static_cast<std::uint8_t>(options.predictor));
  out.push_back(0);
  out.push_back(static_cast<std::uint8_t>(options.pointTransform & 0x0f));

  BitWriter writer(out);
  std::size_t nextRestart = 0;
  int restartCount = 0;
  for (std::size_t i = 0; i < differences.size(); ++i) {
    if (nextRestart < restartsBefore.size() && restartsBefore[nextRestart] == i) {
      writer.Flush();
      out.push_back(0xff);
      out.push_back(static_cast<std::uint8_t>(0xd0 + (restartCount & 7)));
      ++restartCount;
      ++nextRestart;
    }
    PutDifference(writer, tables[static_cast<std::size_t>(tableOf(static_cast<int>(i % scanComponents)))],
                  differences[i]);
  }
  writer.Flush();
  if (options.writeEndMarker) {
    out.push_back(0xff);
    out.push_back(0xd9);
  }
  return out;
}

}  // namespace vell::testing
