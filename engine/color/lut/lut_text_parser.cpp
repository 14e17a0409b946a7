#include "engine/color/lut/lut_text_parser.h"

#include <cctype>
#include <charconv>

#include "foundation/text_format.h"

namespace vell {
namespace {

constexpr std::uint32_t kMaxLattice = 256;
constexpr std::uint32_t kMaxEntries = 1u << 24;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Splits a line at blanks and tabs.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

template <typename Fn>
void ForEachLine(std::string_view text, Fn&& fn) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (!fn(Trim(text.substr(pos, end - pos)))) return;
    pos = end + 1;
  }
}

bool ParseFloats(const std::vector<std::string_view>& fields, std::size_t first, std::size_t count,
                 double* out) {
  if (fields.size() != first + count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto v = ParseDouble(fields[first + i]);
    if (!v) return false;
    out[i] = *v;
  }
  return true;
}

bool IsNumberStart(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

// Exactly three numbers separated by blanks or tabs.
bool ParseTriple(std::string_view line, double* out) {
  const char* p = line.data();
  const char* end = line.data() + line.size();
  for (int i = 0; i < 3; ++i) {
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p == '+') ++p;
    const auto result = std::from_chars(p, end, out[i]);
    if (result.ec != std::errc() || result.ptr == p) return false;
    p = result.ptr;
    if (p < end && *p != ' ' && *p != '\t') return false;
  }
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  return p == end;
}

bool Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

bool ParseCube(std::string_view text, ParsedLut* lut, std::string* error) {
  ParsedLut out;
  std::uint32_t size1d = 0, size3d = 0;
  std::size_t expected = 0;
  bool bad = false;
  std::string reason;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return true;
    if (expected != 0 && IsNumberStart(line.front())) {
      // Data line: three numbers, parsed without splitting into fields.
      double v[3];
      if (!ParseTriple(line, v) || out.values.size() >= expected * 3) {
        bad = true;
        reason = "bad data line";
        return false;
      }
      for (double x : v) out.values.push_back(static_cast<float>(x));
      return true;
    }
    const auto f = Fields(line);
    const std::string_view key = f[0];
    if (key == "TITLE") return true;
    if (key == "LUT_3D_SIZE" || key == "LUT_1D_SIZE") {
      const auto n = f.size() == 2 ? ParseInteger(f[1]) : std::nullopt;
      if (!n || *n < 2 || (key == "LUT_3D_SIZE" ? *n > kMaxLattice : *n > kMaxEntries) ||
          size1d != 0 || size3d != 0) {
        bad = true;
        reason = "bad lut size";
        return false;
      }
      if (key == "LUT_3D_SIZE") size3d = static_cast<std::uint32_t>(*n);
      else size1d = static_cast<std::uint32_t>(*n);
      expected = size3d ? static_cast<std::size_t>(size3d) * size3d * size3d : size1d;
      out.values.reserve(expected * 3);
      return true;
    }
    if (key == "DOMAIN_MIN" || key == "DOMAIN_MAX") {
      double v[3];
      if (!ParseFloats(f, 1, 3, v)) {
        bad = true;
        reason = "bad domain";
        return false;
      }
      auto& target = key == "DOMAIN_MIN" ? out.domainMin : out.domainMax;
      for (int c = 0; c < 3; ++c) target[static_cast<std::size_t>(c)] = v[c];
      return true;
    }
    if (key == "LUT_3D_INPUT_RANGE" || key == "LUT_1D_INPUT_RANGE") {
      double v[2];
      if (!ParseFloats(f, 1, 2, v)) {
        bad = true;
        reason = "bad input range";
        return false;
      }
      out.domainMin = {v[0], v[0], v[0]};
      out.domainMax = {v[1], v[1], v[1]};
      return true;
    }
    double v[3];
    if (expected == 0 || !ParseFloats(f, 0, 3, v) || out.values.size() >= expected * 3) {
      bad = true;
      reason = expected == 0 ? "data before size" : "bad data line";
      return false;
    }
    for (double x : v) out.values.push_back(static_cast<float>(x));
    return true;
  });
  if (bad) return Fail(error, reason);
  if (expected == 0 || out.values.size() != expected * 3) return Fail(error, "lut entry count mismatch");
  for (int c = 0; c < 3; ++c) {
    if (!(out.domainMax[static_cast<std::size_t>(c)] > out.domainMin[static_cast<std::size_t>(c)])) {
      return Fail(error, "bad domain");
    }
  }
  out.is3D = size3d != 0;
  out.size = size3d ? size3d : size1d;
  out.components = 3;
  *lut = std::move(out);
  return true;
}

bool ParseSpi1d(std::string_view text, ParsedLut* lut, std::string* error) {
  ParsedLut out;
  double from[2] = {0.0, 1.0};
  std::int64_t length = -1, components = 1;
  bool inData = false, closed = false, bad = false;
  std::string reason;
  std::vector<float> raw;
  ForEachLine(text, [&](std::string_view line) {
    if (line.empty()) return true;
    const auto f = Fields(line);
    if (!inData) {
      if (f[0] == "Version") return true;
      if (f[0] == "From") {
        if (!ParseFloats(f, 1, 2, from)) {
          bad = true;
          reason = "bad domain";
          return false;
        }
        return true;
      }
      if (f[0] == "Length" || f[0] == "Components") {
        const auto n = f.size() == 2 ? ParseInteger(f[1]) : std::nullopt;
        if (!n) {
          bad = true;
          reason = "bad header";
          return false;
        }
        (f[0] == "Length" ? length : components) = *n;
        return true;
      }
      if (f[0] == "{") {
        if (length < 2 || length > kMaxEntries || components < 1 || components > 3) {
          bad = true;
          reason = "bad header";
          return false;
        }
        inData = true;
        raw.reserve(static_cast<std::size_t>(length * components));
        return true;
      }
      bad = true;
      reason = "unknown header line";
      return false;
    }
    if (f[0] == "}") {
      closed = true;
      return false;
    }
    double v[3];
    if (!ParseFloats(f, 0, static_cast<std::size_t>(components), v)) {
      bad = true;
      reason = "bad data line";
      return false;
    }
    for (std::int64_t c = 0; c < components; ++c) raw.push_back(static_cast<float>(v[c]));
    return true;
  });
  if (bad) return Fail(error, reason);
  if (!closed || raw.size() != static_cast<std::size_t>(length * components)) {
    return Fail(error, "lut entry count mismatch");
  }
  if (!(from[1] > from[0])) return Fail(error, "bad domain");
  out.is3D = false;
  out.size = static_cast<std::uint32_t>(length);
  out.components = static_cast<std::uint32_t>(components);
  out.values.resize(static_cast<std::size_t>(length) * 3);
  for (std::size_t i = 0; i < static_cast<std::size_t>(length); ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      const std::size_t src = components == 1 ? i : i * static_cast<std::size_t>(components) +
                                                        std::min<std::size_t>(c, static_cast<std::size_t>(components) - 1);
      out.values[i * 3 + c] = raw[src];
    }
  }
  out.domainMin = {from[0], from[0], from[0]};
  out.domainMax = {from[1], from[1], from[1]};
  *lut = std::move(out);
  return true;
}

bool HasExtension(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) return false;
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ext[i]) return false;
  }
  return true;
}

}  // namespace

bool ParseLutText(std::string_view fileName, std::string_view text, ParsedLut* lut, std::string* error) {
  if (error) error->clear();
  if (HasExtension(fileName, ".cube")) return ParseCube(text, lut, error);
  if (HasExtension(fileName, ".spi1d")) return ParseSpi1d(text, lut, error);
  return Fail(error, "unsupported lut format");
}

}  // namespace vell
