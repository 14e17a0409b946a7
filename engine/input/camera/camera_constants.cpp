#include "engine/input/camera/camera_constants.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "engine/input/mosaic/raw_mosaic_helpers.h"
#include "foundation/files/anchored_file.h"

namespace vell {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

char AsciiLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Index one past the balanced group opened at `open` (braces or brackets,
// counted outside strings), or npos when the text ends first.
std::size_t BalancedEnd(std::string_view text, std::size_t open, char opening, char closing) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == opening) {
      ++depth;
    } else if (c == closing) {
      if (--depth == 0) return i + 1;
    }
  }
  return npos;
}

// Index one past the closing quote of the string opened at `open`, or npos.
std::size_t StringEnd(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return npos;
}

bool StartsWithNoCase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (AsciiLowerChar(text[i]) != word[i]) return false;
  }
  return true;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// One number at the start of `text` in the C library's strtod syntax (leading
// white space, sign, decimal or hexadecimal, inf/infinity/nan), without the
// process locale. Returns the characters consumed, 0 when nothing converts.
std::size_t ScanNumber(std::string_view text, double* value) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  double magnitude = 0.0;
  std::size_t used = 0;
  if (StartsWithNoCase(rest, "infinity")) {
    magnitude = std::numeric_limits<double>::infinity();
    used = 8;
  } else if (StartsWithNoCase(rest, "inf")) {
    magnitude = std::numeric_limits<double>::infinity();
    used = 3;
  } else if (StartsWithNoCase(rest, "nan")) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
    used = 3;
    if (used < rest.size() && rest[used] == '(') {
      std::size_t close = used + 1;
      while (close < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[close])) || rest[close] == '_')) {
        ++close;
      }
      if (close < rest.size() && rest[close] == ')') used = close + 1;
    }
  } else if (rest.size() >= 3 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
             (IsHexDigit(rest[2]) || (rest[2] == '.' && rest.size() >= 4 && IsHexDigit(rest[3])))) {
    const auto [end, ec] = std::from_chars(rest.data() + 2, rest.data() + rest.size(), magnitude,
                                           std::chars_format::hex);
    if (ec == std::errc::result_out_of_range) {
      used = static_cast<std::size_t>(end - rest.data());
    } else if (ec != std::errc()) {
      magnitude = 0.0;
      used = 1;  // only the leading "0" converts
    } else {
      used = static_cast<std::size_t>(end - rest.data());
    }
  } else {
    if (rest.empty() || rest[0] == '-' || rest[0] == '+') return 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), magnitude);
    if (end == rest.data()) return 0;
    if (ec == std::errc::result_out_of_range) {
      // strtod gives a huge value (or zero) here; keep the magnitude class.
      const std::string_view digits = rest.substr(0, static_cast<std::size_t>(end - rest.data()));
      const std::size_t e = digits.find_first_of("eE");
      const bool tiny = e != npos && e + 1 < digits.size() && digits[e + 1] == '-';
      magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
      return 0;
    }
    used = static_cast<std::size_t>(end - rest.data());
  }
  if (used == 0) return 0;
  *value = negative ? -magnitude : magnitude;
  return i + used;
}

std::int32_t TruncateToInt32(float value) {
  constexpr float kMax = 2147483520.0f;  // largest float below 2^31
  if (std::isnan(value)) return 0;
  if (value >= kMax) return std::numeric_limits<std::int32_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

bool AllFinite(const std::vector<float>& numbers, std::size_t count) {
  if (numbers.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isfinite(numbers[i])) return false;
  }
  return true;
}

// Visits the balanced objects in `text` in order, each next one searched
// after the end of the previous one.
template <typename Visit>
void ForEachObject(std::string_view text, Visit visit) {
  std::size_t pos = text.find('{');
  while (pos != npos) {
    const std::size_t end = BalancedEnd(text, pos, '{', '}');
    if (end == npos) return;
    if (!visit(text.substr(pos, end - pos))) return;
    pos = text.find('{', end);
  }
}

// The inner value of the frame object that matches the raw size exactly, or
// of the last (0, 0) default.
template <typename Valid>
std::optional<std::string_view> SelectFrameValue(std::string_view text, std::string_view innerKey, unsigned rawWidth,
                                                 unsigned rawHeight, Valid valid) {
  std::optional<std::string_view> fallback;
  std::optional<std::string_view> exact;
  ForEachObject(text, [&](std::string_view object) {
    const auto frame = FindJsonValueText(object, "frame");
    const auto inner = FindJsonValueText(object, innerKey);
    if (!frame || !inner) return true;
    const std::vector<float> size = ParseNumberList(*frame);
    if (size.size() < 2 || !std::isfinite(size[0]) || !std::isfinite(size[1])) return true;
    if (!valid(*inner)) return true;
    const std::int64_t w = TruncateToInt32(size[0]);
    const std::int64_t h = TruncateToInt32(size[1]);
    if (w == static_cast<std::int64_t>(rawWidth) && h == static_cast<std::int64_t>(rawHeight)) {
      exact = inner;
      return false;
    }
    if (w == 0 && h == 0) fallback = inner;
    return true;
  });
  return exact ? exact : fallback;
}

bool CropNumbersValid(const std::vector<float>& numbers) { return AllFinite(numbers, 4); }

// Value of `key` when it is a member of the object itself, not of one nested in it.
std::optional<std::string_view> OwnMemberValue(std::string_view object, std::string_view key) {
  int depth = 0;
  for (std::size_t i = 0; i < object.size(); ++i) {
    const char c = object[i];
    if (c == '"') {
      const std::size_t end = StringEnd(object, i);
      if (end == npos) return std::nullopt;
      if (depth == 1 && object.substr(i + 1, end - i - 2) == key) {
        std::size_t after = end;
        while (after < object.size() && IsCSpace(object[after])) ++after;
        if (after < object.size() && object[after] == ':') return FindJsonValueText(object.substr(i), key);
      }
      i = end - 1;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      --depth;
    }
  }
  return std::nullopt;
}

bool NamesMatch(std::string_view makeModelValue, const std::string& cameraId) {
  std::string lowerId(cameraId);
  for (char& c : lowerId) c = AsciiLowerChar(c);
  for (std::size_t i = 0; i < makeModelValue.size(); ++i) {
    if (makeModelValue[i] != '"') continue;
    std::string name;
    std::size_t j = i + 1;
    bool closed = false;
    for (; j < makeModelValue.size(); ++j) {
      const char c = makeModelValue[j];
      if (c == '\\' && j + 1 < makeModelValue.size()) {
        name += AsciiLowerChar(makeModelValue[++j]);
      } else if (c == '"') {
        closed = true;
        break;
      } else {
        name += AsciiLowerChar(c);
      }
    }
    if (!closed) return false;
    if (name == lowerId) return true;
    i = j;
  }
  return false;
}

std::optional<std::string_view> FindEntry(std::string_view text, const std::string& cameraId) {
  std::size_t pos = text.find('{');
  while (pos != npos) {
    const std::size_t end = BalancedEnd(text, pos, '{', '}');
    if (end == npos) return std::nullopt;
    const std::string_view candidate = text.substr(pos, end - pos);
    const auto names = OwnMemberValue(candidate, "make_model");
    if (names && NamesMatch(*names, cameraId)) return candidate;
    pos = text.find('{', pos + 1);
  }
  return std::nullopt;
}

void ReadRanges(std::string_view ranges, float iso, float aperture, CameraConstants& constants) {
  if (auto black = ParseIsoLevels(ranges, "black", iso)) constants.black = *black;
  if (auto white = ParseIsoLevels(ranges, "white", iso)) constants.white = *white;
  if (const auto cap = FindJsonValueText(ranges, "white_max")) {
    const std::vector<float> numbers = ParseNumberList(*cap);
    if (!numbers.empty() && std::isfinite(numbers[0])) constants.whiteMax = numbers[0];
  }
  if (const auto scaling = FindJsonValueText(ranges, "aperture_scaling")) {
    ForEachObject(*scaling, [&](std::string_view object) {
      const auto a = FindJsonValueText(object, "aperture");
      const auto s = FindJsonValueText(object, "scale_factor");
      if (a && s) {
        const std::vector<float> apertures = ParseNumberList(*a);
        const std::vector<float> scales = ParseNumberList(*s);
        if (!apertures.empty() && !scales.empty() && std::isfinite(apertures[0]) && std::isfinite(scales[0])) {
          constants.apertureScaling.emplace_back(apertures[0], scales[0]);
        }
      }
      return true;
    });
    std::stable_sort(constants.apertureScaling.begin(), constants.apertureScaling.end(),
                     [](const auto& l, const auto& r) { return l.first < r.first; });
  }
  if (constants.white.present) {
    const float scale = ApertureScale(constants.apertureScaling, aperture);
    if (!(scale <= 1.0f)) {
      for (float& v : constants.white.values) {
        v *= scale;
        if (constants.whiteMax > 0.0f && v > constants.whiteMax) v = constants.whiteMax;
      }
    }
  }
}

void ReadEntry(std::string_view entry, unsigned rawWidth, unsigned rawHeight, float iso, float aperture,
               CameraConstants& constants) {
  const auto ranges = FindJsonValueText(entry, "ranges");
  if (ranges && !ranges->empty() && ranges->front() == '{') ReadRanges(*ranges, iso, aperture, constants);

  if (const auto matrix = FindJsonValueText(entry, "dcraw_matrix")) {
    const std::vector<float> numbers = ParseNumberList(*matrix);
    if (AllFinite(numbers, 9)) {
      constants.hasColorMatrix = true;
      std::copy_n(numbers.begin(), 9, constants.colorMatrix.begin());
    }
  }

  if (const auto masked = FindJsonValueText(entry, "masked_areas")) {
    if (masked->find('{') != npos) {
      const auto areas = SelectFrameValue(*masked, "areas", rawWidth, rawHeight, [](std::string_view) { return true; });
      if (areas) constants.maskedAreas = ToMaskedAreas(ParseNumberList(*areas));
    } else {
      constants.maskedAreas = ToMaskedAreas(ParseNumberList(*masked));
    }
  }

  if (const auto crop = FindJsonValueText(entry, "raw_crop")) {
    std::optional<std::vector<float>> numbers;
    if (crop->find('{') != npos) {
      const auto chosen = SelectFrameValue(*crop, "crop", rawWidth, rawHeight, [](std::string_view value) {
        return CropNumbersValid(ParseNumberList(value));
      });
      if (chosen) numbers = ParseNumberList(*chosen);
    } else {
      std::vector<float> direct = ParseNumberList(*crop);
      if (CropNumbersValid(direct)) numbers = std::move(direct);
    }
    if (numbers) {
      constants.hasRawCrop = true;
      for (int i = 0; i < 4; ++i) constants.rawCrop[i] = TruncateToInt32((*numbers)[i]);
    }
  }
}

std::string ReadWholeFile(const std::string& path) {
  AnchoredFile file;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return {};
  if (!CaptureAnchoredFile(absolute, std::nullopt, kCameraConstantsFileLimit, &file)) return {};
  std::vector<std::uint8_t> bytes;
  if (!ReadVerifiedFile(file, &bytes, kCameraConstantsFileLimit)) return {};
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string StripJsonComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      if (c == '\\') {
        if (i + 1 < text.size()) out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      out += c;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      const std::size_t lineEnd = text.find('\n', i);
      if (lineEnd == npos) break;
      i = lineEnd - 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t close = i + 2 < text.size() ? text.find("*/", i + 2) : npos;
      if (close == npos) break;
      i = close + 1;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string_view> FindJsonValueText(std::string_view text, std::string_view key) {
  std::string quoted;
  quoted.reserve(key.size() + 2);
  quoted += '"';
  quoted += key;
  quoted += '"';
  const std::size_t at = text.find(quoted);
  if (at == npos) return std::nullopt;
  const std::size_t colon = text.find(':', at + quoted.size());
  if (colon == npos) return std::nullopt;
  std::size_t start = colon + 1;
  while (start < text.size() && IsCSpace(text[start])) ++start;
  if (start >= text.size()) return text.substr(start, 0);
  std::size_t end = npos;
  switch (text[start]) {
    case '"':
      end = StringEnd(text, start);
      break;
    case '{':
      end = BalancedEnd(text, start, '{', '}');
      break;
    case '[':
      end = BalancedEnd(text, start, '[', ']');
      break;
    default: {
      const std::size_t stop = text.find_first_of(",}", start);
      return text.substr(start, stop == npos ? npos : stop - start);
    }
  }
  if (end == npos) return std::nullopt;
  return text.substr(start, end - start);
}

std::vector<float> ParseNumberList(std::string_view text) {
  std::vector<float> numbers;
  std::size_t pos = 0;
  while (pos < text.size()) {
    double value = 0.0;
    const std::size_t used = ScanNumber(text.substr(pos), &value);
    if (used == 0) {
      ++pos;
      continue;
    }
    numbers.push_back(static_cast<float>(value));
    pos += used;
  }
  return numbers;
}

std::optional<CameraLevelSet> ParseIsoLevels(std::string_view rangesText, std::string_view key, float iso) {
  auto value = FindJsonValueText(rangesText, key);
  if (!value) return std::nullopt;
  std::string_view levels = *value;
  while (!levels.empty() && IsCSpace(levels.front())) levels.remove_prefix(1);
  if (!levels.empty() && levels.front() == '[' && levels.find('{') != npos) {
    std::optional<std::string_view> winner;
    double best = 0.0;
    ForEachObject(levels, [&](std::string_view object) {
      const auto isoText = FindJsonValueText(object, "iso");
      const auto levelText = FindJsonValueText(object, "levels");
      if (!isoText || !levelText) return true;
      for (const float candidate : ParseNumberList(*isoText)) {
        const double difference = std::fabs(static_cast<double>(candidate) - static_cast<double>(iso));
        if (!winner || difference < best) {
          if (std::isnan(difference)) continue;
          winner = levelText;
          best = difference;
        }
      }
      return true;
    });
    if (!winner) return std::nullopt;
    levels = *winner;
  }
  const std::vector<float> numbers = ParseNumberList(levels);
  CameraLevelSet set;
  if (numbers.size() == 1) {
    set.values = {numbers[0], numbers[0], numbers[0], numbers[0]};
  } else if (numbers.size() == 3) {
    set.values = {numbers[0], numbers[1], numbers[2], numbers[1]};
  } else if (numbers.size() >= 4) {
    set.values = {numbers[0], numbers[1], numbers[2], numbers[3]};
  } else {
    return std::nullopt;  // none, or two numbers with no channel mapping
  }
  if (key == "black" && set.values[0] >= 65535.0f) {
    for (float& v : set.values) v -= 65535.0f;
    set.offsetEncoded = true;
  }
  set.present = true;
  return set;
}

std::vector<std::array<std::int32_t, 4>> ToMaskedAreas(const std::vector<float>& numbers) {
  std::vector<std::array<std::int32_t, 4>> areas;
  for (std::size_t group = 0; group < 2 && (group + 1) * 4 <= numbers.size(); ++group) {
    std::array<std::int32_t, 4> rect{};
    bool finite = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const float v = numbers[group * 4 + i];
      finite = finite && std::isfinite(v);
      rect[i] = TruncateToInt32(v);
    }
    if (!finite) continue;
    if (rect == std::array<std::int32_t, 4>{}) continue;
    areas.push_back(rect);
  }
  return areas;
}

CameraConstants ParseCameraConstantsText(std::string_view text, const std::string& cameraId, unsigned rawWidth,
                                         unsigned rawHeight, float iso, float aperture) {
  CameraConstants constants;
  const std::string stripped = StripJsonComments(text);
  if (stripped.empty() || stripped.find('{') == std::string::npos) return constants;
  const auto entry = FindEntry(stripped, cameraId);
  if (!entry) return constants;
  constants.matched = true;
  ReadEntry(*entry, rawWidth, rawHeight, iso, aperture, constants);
  return constants;
}

CameraConstants ReadCameraConstants(const std::string& path, const std::string& cameraId, unsigned rawWidth,
                                    unsigned rawHeight, float iso, float aperture) {
  if (path.empty()) return CameraConstants{};
  return ParseCameraConstantsText(ReadWholeFile(path), cameraId, rawWidth, rawHeight, iso, aperture);
}

}  // namespace vell
