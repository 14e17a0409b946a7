#include "engine/input/readers/lossless_jpeg_tile_decoder.h"

#include <array>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr int kComponents = 3;
constexpr int kPrecision = 16;

// Canonical Huffman table of one DHT definition.
struct HuffmanTable {
  bool defined = false;
  // Fast path: codes of at most 8 bits, indexed by the next 8 bits.
  std::array<std::uint8_t, 256> fastLength{};
  std::array<std::uint8_t, 256> fastValue{};
  // Slow path (JPEG F.2.2.3): largest code of each length, -1 when none.
  std::array<std::int32_t, 18> maxCode{};
  std::array<std::int32_t, 17> valueOffset{};
  std::array<std::uint8_t, 256> values{};
};

// Builds the lookup tables; false for a table whose counts overflow the code
// space or exceed 256 values. Every code is checked to fit in its length
// before it is placed, so an over-filled table never touches the fast tables.
bool BuildHuffmanTable(const std::array<std::uint8_t, 17>& counts, std::span<const std::uint8_t> values,
                       HuffmanTable& table) {
  table = HuffmanTable{};
  int total = 0;
  for (int length = 1; length <= 16; ++length) total += counts[length];
  if (total > 256 || static_cast<std::size_t>(total) != values.size()) return false;
  std::copy(values.begin(), values.end(), table.values.begin());
  std::int32_t code = 0;
  int index = 0;
  for (int length = 1; length <= 16; ++length) {
    table.valueOffset[length] = index - code;
    if (counts[length] == 0) {
      table.maxCode[length] = -1;
    } else {
      for (int i = 0; i < counts[length]; ++i) {
        if (code >= (std::int32_t{1} << length)) {
          table = HuffmanTable{};
          return false;
        }
        if (length <= 8) {
          const int shift = 8 - length;
          const int first = code << shift;
          for (int fill = 0; fill < (1 << shift); ++fill) {
            table.fastLength[first + fill] = static_cast<std::uint8_t>(length);
            table.fastValue[first + fill] = table.values[index];
          }
        }
        ++code;
        ++index;
      }
      table.maxCode[length] = code - 1;
    }
    code <<= 1;
  }
  table.maxCode[17] = 0x7fffffff;
  table.defined = true;
  return true;
}

// Entropy-coded segment reader: removes stuffed zero bytes, stops in front of
// a marker and never hands out bits that are not in the stream.
class BitReader {
 public:
  BitReader(const std::uint8_t* data, std::size_t size, std::size_t position)
      : data_(data), size_(size), position_(position) {}

  std::size_t position() const { return position_; }

  // Peeks 16 bits, zero-padded past the end of the segment.
  std::uint32_t Peek16() {
    Fill();
    if (bitCount_ >= 16) return static_cast<std::uint32_t>(buffer_ >> (bitCount_ - 16)) & 0xffffu;
    return static_cast<std::uint32_t>(buffer_ << (16 - bitCount_)) & 0xffffu;
  }

  bool Skip(int bits) {
    if (bits > bitCount_) return false;
    bitCount_ -= bits;
    buffer_ &= (bitCount_ == 0) ? 0 : ((std::uint64_t{1} << bitCount_) - 1);
    return true;
  }

  bool Read(int bits, std::uint32_t& value) {
    if (bits == 0) {
      value = 0;
      return true;
    }
    Fill();
    if (bits > bitCount_) return false;
    bitCount_ -= bits;
    value = static_cast<std::uint32_t>(buffer_ >> bitCount_) & ((1u << bits) - 1);
    buffer_ &= (bitCount_ == 0) ? 0 : ((std::uint64_t{1} << bitCount_) - 1);
    return true;
  }

  // Drops the bits of a partial byte before a restart marker and moves past
  // the marker when it is the expected one.
  bool ConsumeRestartMarker(int expected) {
    Fill();
    if (bitCount_ >= 8) return false;
    buffer_ = 0;
    bitCount_ = 0;
    atMarker_ = false;
    while (position_ < size_ && data_[position_] == 0xff && position_ + 1 < size_ &&
           data_[position_ + 1] == 0xff) {
      ++position_;
    }
    if (position_ + 1 >= size_ || data_[position_] != 0xff) return false;
    if (data_[position_ + 1] != 0xd0 + expected) return false;
    position_ += 2;
    return true;
  }

  // After the scan: the unused bits must be padding of the last byte.
  bool FinishSegment() {
    Fill();
    if (bitCount_ >= 8) return false;
    buffer_ = 0;
    bitCount_ = 0;
    return true;
  }

 private:
  void Fill() {
    while (bitCount_ <= 56 && !atMarker_ && position_ < size_) {
      std::uint8_t byte = data_[position_];
      if (byte == 0xff) {
        if (position_ + 1 >= size_) {
          atMarker_ = true;
          break;
        }
        const std::uint8_t next = data_[position_ + 1];
        if (next != 0x00) {
          atMarker_ = true;  // a marker (or fill bytes before one)
          break;
        }
        position_ += 2;
      } else {
        ++position_;
      }
      buffer_ = (buffer_ << 8) | byte;
      bitCount_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_;
  std::uint64_t buffer_ = 0;
  int bitCount_ = 0;
  bool atMarker_ = false;
};

bool DecodeCategory(BitReader& reader, const HuffmanTable& table, int& category) {
  const std::uint32_t bits = reader.Peek16();
  const std::uint32_t top = bits >> 8;
  if (table.fastLength[top] != 0) {
    if (!reader.Skip(table.fastLength[top])) return false;
    category = table.fastValue[top];
    return true;
  }
  for (int length = 9; length <= 16; ++length) {
    const std::int32_t code = static_cast<std::int32_t>(bits >> (16 - length));
    if (table.maxCode[length] >= 0 && code <= table.maxCode[length]) {
      if (!reader.Skip(length)) return false;
      category = table.values[static_cast<std::size_t>(table.valueOffset[length] + code)];
      return true;
    }
  }
  return false;
}

bool DecodeDifference(BitReader& reader, const HuffmanTable& table, std::int32_t& difference) {
  int category = 0;
  if (!DecodeCategory(reader, table, category)) return false;
  if (category == 0) {
    difference = 0;
    return true;
  }
  if (category == 16) {
    difference = 32768;
    return true;
  }
  if (category > 16) return false;
  std::uint32_t extra = 0;
  if (!reader.Read(category, extra)) return false;
  const std::int32_t value = static_cast<std::int32_t>(extra);
  difference = value < (1 << (category - 1)) ? value - (1 << category) + 1 : value;
  return true;
}

struct FrameHeader {
  bool seen = false;
  int width = 0;
  int height = 0;
  std::array<int, kComponents> ids{};
};

struct ScanHeader {
  std::array<int, kComponents> tables{};
  int predictor = 0;
};

std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

bool ParseFrame(const std::uint8_t* p, std::size_t length, FrameHeader& frame) {
  if (length != 6 + 3 * kComponents) return false;
  if (p[0] != kPrecision) return false;
  frame.height = ReadU16(p + 1);
  frame.width = ReadU16(p + 3);
  if (p[5] != kComponents || frame.width == 0 || frame.height == 0) return false;
  for (int c = 0; c < kComponents; ++c) {
    const std::uint8_t* spec = p + 6 + 3 * c;
    if (spec[1] != 0x11) return false;  // horizontal and vertical sampling 1
    frame.ids[c] = spec[0];
    for (int earlier = 0; earlier < c; ++earlier) {
      if (frame.ids[earlier] == frame.ids[c]) return false;
    }
  }
  frame.seen = true;
  return true;
}

bool ParseHuffmanTables(const std::uint8_t* p, std::size_t length, std::array<HuffmanTable, 4>& tables) {
  std::size_t offset = 0;
  while (offset < length) {
    if (length - offset < 17) return false;
    const int tableClass = p[offset] >> 4;
    const int tableId = p[offset] & 0x0f;
    if (tableClass != 0 || tableId > 3) return false;  // lossless uses DC-class tables only
    std::array<std::uint8_t, 17> counts{};
    std::size_t total = 0;
    for (int i = 1; i <= 16; ++i) {
      counts[i] = p[offset + i];
      total += counts[i];
    }
    offset += 17;
    if (length - offset < total) return false;
    if (!BuildHuffmanTable(counts, std::span<const std::uint8_t>(p + offset, total), tables[tableId])) {
      return false;
    }
    offset += total;
  }
  return true;
}

bool ParseScan(const std::uint8_t* p, std::size_t length, const FrameHeader& frame, ScanHeader& scan) {
  if (length != 1 + 2 * kComponents + 3) return false;
  if (p[0] != kComponents) return false;
  for (int c = 0; c < kComponents; ++c) {
    if (p[1 + 2 * c] != frame.ids[c]) return false;
    const int dcTable = p[2 + 2 * c] >> 4;
    if (dcTable > 3) return false;
    scan.tables[c] = dcTable;
  }
  const std::uint8_t* tail = p + 1 + 2 * kComponents;
  scan.predictor = tail[0];
  if (scan.predictor < 1 || scan.predictor > 7) return false;
  if (tail[1] != 0) return false;  // Se
  if (tail[2] != 0) return false;  // Ah and Al (point transform)
  return true;
}

inline std::int32_t Predict(int predictor, std::int32_t a, std::int32_t b, std::int32_t c) {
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

bool DecodeScan(BitReader& reader, const ScanHeader& scan, const std::array<HuffmanTable, 4>& tables,
                int restartInterval, cv::Mat& tile) {
  const int width = tile.cols;
  const int height = tile.rows;
  std::array<const HuffmanTable*, kComponents> table{};
  for (int c = 0; c < kComponents; ++c) {
    table[c] = &tables[scan.tables[c]];
    if (!table[c]->defined) return false;
  }
  // Restarts are accepted only at row boundaries, where the predictor resets.
  int rowsPerInterval = 0;
  if (restartInterval > 0) {
    if (restartInterval % width != 0) return false;
    rowsPerInterval = restartInterval / width;
  }
  int nextRestart = 0;
  bool firstRow = true;
  for (int y = 0; y < height; ++y) {
    if (rowsPerInterval > 0 && y > 0 && y % rowsPerInterval == 0) {
      if (!reader.ConsumeRestartMarker(nextRestart)) return false;
      nextRestart = (nextRestart + 1) & 7;
      firstRow = true;
    }
    std::uint16_t* row = tile.ptr<std::uint16_t>(y);
    const std::uint16_t* above = firstRow ? nullptr : tile.ptr<std::uint16_t>(y - 1);
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < kComponents; ++c) {
        std::int32_t prediction;
        if (firstRow) {
          prediction = x == 0 ? (1 << (kPrecision - 1)) : row[(x - 1) * kComponents + c];
        } else if (x == 0) {
          prediction = above[c];
        } else {
          prediction = Predict(scan.predictor, row[(x - 1) * kComponents + c], above[x * kComponents + c],
                               above[(x - 1) * kComponents + c]);
        }
        std::int32_t difference = 0;
        if (!DecodeDifference(reader, *table[c], difference)) return false;
        row[x * kComponents + c] = static_cast<std::uint16_t>((prediction + difference) & 0xffff);
      }
    }
    firstRow = false;
  }
  return reader.FinishSegment();
}

}  // namespace

bool DecodeLosslessJpegTile(std::span<const std::uint8_t> compressed, cv::Mat& tile) {
  if (tile.empty() || tile.type() != CV_16UC3) return false;
  const std::uint8_t* data = compressed.data();
  const std::size_t size = compressed.size();
  if (size < 4 || data[0] != 0xff || data[1] != 0xd8) return false;

  std::array<HuffmanTable, 4> tables;
  FrameHeader frame;
  int restartInterval = 0;
  bool scanDone = false;
  std::size_t position = 2;
  while (true) {
    // Markers may be preceded by any number of 0xFF fill bytes.
    if (position >= size || data[position] != 0xff) return false;
    while (position < size && data[position] == 0xff) ++position;
    if (position >= size) return false;
    const std::uint8_t marker = data[position++];
    if (marker == 0xd9) return scanDone;  // EOI
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) return false;
    if (position + 2 > size) return false;
    const std::size_t segmentLength = ReadU16(data + position);
    if (segmentLength < 2 || position + segmentLength > size) return false;
    const std::uint8_t* body = data + position + 2;
    const std::size_t bodyLength = segmentLength - 2;
    position += segmentLength;
    if (scanDone) return false;  // one scan only

    if (marker == 0xc3) {
      if (frame.seen || !ParseFrame(body, bodyLength, frame)) return false;
      if (frame.width != tile.cols || frame.height != tile.rows) return false;
    } else if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
      return false;  // any other coding process
    } else if (marker == 0xc4) {
      if (!ParseHuffmanTables(body, bodyLength, tables)) return false;
    } else if (marker == 0xdd) {
      if (bodyLength != 2) return false;
      restartInterval = ReadU16(body);
    } else if (marker == 0xda) {
      if (!frame.seen) return false;
      ScanHeader scan;
      if (!ParseScan(body, bodyLength, frame, scan)) return false;
      BitReader reader(data, size, position);
      if (!DecodeScan(reader, scan, tables, restartInterval, tile)) return false;
      position = reader.position();
      scanDone = true;
    } else if ((marker >= 0xe0 && marker <= 0xef) || marker == 0xfe) {
      // Application data and comments carry nothing for the decode.
    } else {
      return false;  // quantisation tables, arithmetic coding, DNL and unknown markers
    }
  }
}

}  // namespace vell
