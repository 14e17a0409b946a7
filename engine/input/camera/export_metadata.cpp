#include "engine/input/camera/export_metadata.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "engine/input/raw/raw_decode_records.h"

namespace vell {
namespace {

constexpr const char* kSoftware = "Kestrine Ridadidi";
constexpr const char* kDescription = "Processed with Kestrine Ridadidi";

enum ExifType : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Entry {
  std::uint16_t tag;
  std::uint16_t type;
  std::uint32_t count;
  std::vector<std::uint8_t> value;
};

void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

std::int64_t RoundHalfAway(double v) { return static_cast<std::int64_t>(std::llround(v)); }

Entry Ascii(std::uint16_t tag, const std::string& text) {
  Entry e{tag, kAscii, static_cast<std::uint32_t>(text.size() + 1), {}};
  e.value.assign(text.begin(), text.end());
  e.value.push_back(0);
  return e;
}

Entry Short(std::uint16_t tag, std::uint32_t v) {
  Entry e{tag, kShort, 1, {}};
  Put16(e.value, v);
  return e;
}

Entry Long(std::uint16_t tag, std::uint32_t v) {
  Entry e{tag, kLong, 1, {}};
  Put32(e.value, v);
  return e;
}

Entry Rational(std::uint16_t tag, std::int64_t numerator, std::int64_t denominator) {
  Entry e{tag, kRational, 1, {}};
  Put32(e.value, static_cast<std::uint32_t>(numerator));
  Put32(e.value, static_cast<std::uint32_t>(denominator));
  return e;
}

std::vector<std::uint8_t> SerialiseIfd(std::vector<Entry> entries, std::uint32_t base) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  const std::uint32_t dataStart = base + 6 + 12 * static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> data;
  Put16(out, static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    Put16(out, e.tag);
    Put16(out, e.type);
    Put32(out, e.count);
    if (e.value.size() <= 4) {
      std::vector<std::uint8_t> field = e.value;
      field.resize(4, 0);
      out.insert(out.end(), field.begin(), field.end());
    } else {
      Put32(out, dataStart + static_cast<std::uint32_t>(data.size()));
      data.insert(data.end(), e.value.begin(), e.value.end());
      if (data.size() % 2 != 0) data.push_back(0);
    }
  }
  Put32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string LocalCaptureTime(std::int64_t seconds) {
  if (seconds < 1) return {};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  char text[32];
  const std::size_t n = std::strftime(text, sizeof(text), "%Y:%m:%d %H:%M:%S", &local);
  if (n == 0) return {};
  return std::string(text, n);
}

}  // namespace

ExportMetadata BuildExportMetadata(const RawOpenResult& source, std::int32_t width, std::int32_t height) {
  ExportMetadata m;
  m.software = kSoftware;
  m.imageDescription = kDescription;
  m.pixelWidth = std::max(width, 0);
  m.pixelHeight = std::max(height, 0);
  if (!source.ok) return m;
  m.cameraMake = source.cameraMake;
  m.cameraModel = source.cameraModel;
  m.lensModel = source.lensName;
  m.exposureTime = source.shutter;
  m.fNumber = source.aperture;
  m.iso = source.iso;
  if (source.captureTime) m.captureDateTime = LocalCaptureTime(*source.captureTime);
  return m;
}

std::vector<std::uint8_t> WriteExifBlock(const ExportMetadata& m) {
  const bool noText = m.cameraMake.empty() && m.cameraModel.empty() && m.lensModel.empty() && m.software.empty() &&
                      m.imageDescription.empty() && m.captureDateTime.empty();
  if (noText && !m.exposureTime && !m.fNumber && !m.iso && m.pixelWidth <= 0 && m.pixelHeight <= 0) return {};

  std::vector<Entry> ifd0;
  if (!m.imageDescription.empty()) ifd0.push_back(Ascii(270, m.imageDescription));
  if (!m.cameraMake.empty()) ifd0.push_back(Ascii(271, m.cameraMake));
  if (!m.cameraModel.empty()) ifd0.push_back(Ascii(272, m.cameraModel));
  ifd0.push_back(Short(274, 1));
  if (!m.software.empty()) ifd0.push_back(Ascii(305, m.software));
  if (!m.captureDateTime.empty()) ifd0.push_back(Ascii(306, m.captureDateTime));
  ifd0.push_back(Long(34665, 0));

  std::vector<Entry> exif;
  if (m.exposureTime && *m.exposureTime > 0.0) {
    const double t = *m.exposureTime;
    if (t >= 1.0) {
      exif.push_back(Rational(33434, RoundHalfAway(t * 100.0), 100));
    } else {
      std::int64_t d = RoundHalfAway(1.0 / t);
      if (d == 0 || d == 1) d = 1;
      exif.push_back(Rational(33434, 1, d));
    }
  }
  if (m.fNumber && *m.fNumber > 0.0) exif.push_back(Rational(33437, RoundHalfAway(*m.fNumber * 10.0), 10));
  if (m.iso && *m.iso > 0.0) {
    exif.push_back(Short(34855, static_cast<std::uint32_t>(std::trunc(std::min(*m.iso, 65535.0)))));
  }
  exif.push_back(Entry{36864, kUndefined, 4, {'0', '2', '3', '0'}});
  if (!m.captureDateTime.empty()) exif.push_back(Ascii(36867, m.captureDateTime));
  exif.push_back(Short(40961, 65535));
  if (m.pixelWidth > 0) exif.push_back(Long(40962, static_cast<std::uint32_t>(m.pixelWidth)));
  if (m.pixelHeight > 0) exif.push_back(Long(40963, static_cast<std::uint32_t>(m.pixelHeight)));
  if (!m.lensModel.empty()) exif.push_back(Ascii(42036, m.lensModel));

  const std::uint32_t l0 = static_cast<std::uint32_t>(SerialiseIfd(ifd0, 8).size());
  ifd0.back() = Long(34665, 8 + l0);
  const std::vector<std::uint8_t> first = SerialiseIfd(ifd0, 8);
  const std::vector<std::uint8_t> second = SerialiseIfd(exif, 8 + l0);

  std::vector<std::uint8_t> block{0x49, 0x49, 0x2A, 0x00};
  Put32(block, 8);
  block.insert(block.end(), first.begin(), first.end());
  block.insert(block.end(), second.begin(), second.end());
  return block;
}

std::vector<std::uint8_t> WrapExifApp1(const std::uint8_t* block, std::size_t size) {
  if (block == nullptr || size == 0 || size > 65527) return {};
  const std::size_t length = size + 8;
  std::vector<std::uint8_t> out{0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), block, block + size);
  return out;
}

std::int32_t CountExportMetadataFields(const ExportMetadata& m) {
  std::int32_t n = 0;
  for (const std::string* text :
       {&m.cameraMake, &m.cameraModel, &m.lensModel, &m.software, &m.imageDescription, &m.captureDateTime}) {
    if (!text->empty()) ++n;
  }
  n += m.exposureTime.has_value() + m.fNumber.has_value() + m.iso.has_value();
  return n;
}

bool HasMpfSegment(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 6 || data[0] != 0xFF || data[1] != 0xD8) return false;
  std::size_t pos = 2;
  while (size - pos >= 4) {
    if (data[pos] != 0xFF) {
      ++pos;
      continue;
    }
    const std::uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {
      ++pos;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    if (marker == 0xDA) return false;
    const std::size_t length = (static_cast<std::size_t>(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2) return false;
    if (marker == 0xE2 && size - pos >= 8 && data[pos + 4] == 'M' && data[pos + 5] == 'P' && data[pos + 6] == 'F' &&
        data[pos + 7] == 0) {
      return true;
    }
    pos += length + 2;
    if (pos > size) return false;
  }
  return false;
}

}  // namespace vell
