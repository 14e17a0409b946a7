#include "assets/compact_cube_codec.h"

#include <cstring>
#include <string>

namespace vell {
namespace {

constexpr std::uint32_t kMinLattice = 2;
constexpr std::uint32_t kMaxLattice = 128;

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void AppendLe32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out->push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// The LUT_3D_SIZE of a header, or 0 when there is none.
std::uint32_t HeaderLatticeSize(std::string_view header) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    std::size_t end = header.find('\n', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    constexpr std::string_view kKey = "LUT_3D_SIZE";
    if (line.substr(0, kKey.size()) == kKey && line.size() > kKey.size() &&
        (line[kKey.size()] == ' ' || line[kKey.size()] == '\t')) {
      std::uint32_t n = 0;
      bool digits = false;
      for (std::size_t i = kKey.size(); i < line.size(); ++i) {
        char c = line[i];
        if (c >= '0' && c <= '9') {
          digits = true;
          n = n * 10 + static_cast<std::uint32_t>(c - '0');
          if (n > 100000) return 0;
        } else if (c == ' ' || c == '\t' || c == '\r') {
          if (digits) break;
        } else {
          return 0;
        }
      }
      return n;
    }
    pos = end + 1;
  }
  return 0;
}

std::uint32_t Zigzag(std::int32_t e) {
  return (static_cast<std::uint32_t>(e) << 1) ^ static_cast<std::uint32_t>(e >> 31);
}

std::int32_t Unzigzag(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}

// Parses the N^3 lines of numbers with `decimals` decimals into per-channel
// fixed-point values; false when any line does not have the exact form.
bool ParseBody(std::string_view body, std::size_t points, int decimals,
               std::vector<std::int32_t> channels[3]) {
  const std::size_t width = static_cast<std::size_t>(decimals) + 3;
  if (body.size() != points * 3 * width) return false;
  for (int c = 0; c < 3; ++c) channels[c].assign(points, 0);
  const char* p = body.data();
  for (std::size_t j = 0; j < points; ++j) {
    for (int c = 0; c < 3; ++c) {
      const char* f = p + (j * 3 + static_cast<std::size_t>(c)) * width;
      if (f[0] < '0' || f[0] > '9' || f[1] != '.') return false;
      std::int32_t v = f[0] - '0';
      for (int d = 0; d < decimals; ++d) {
        char ch = f[2 + d];
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + (ch - '0');
      }
      char sep = f[width - 1];
      if (sep != (c == 2 ? '\n' : ' ')) return false;
      channels[c][j] = v;
    }
  }
  return true;
}

}  // namespace

bool EncodeCompactCube(std::string_view cubeText, std::vector<std::uint8_t>* compact) {
  // The header is everything before the body; its LUT_3D_SIZE fixes the body
  // length for each possible number width, which fixes where the body starts.
  for (int decimals : {6, 7}) {
    const std::size_t width = static_cast<std::size_t>(decimals) + 3;
    // Find N from a provisional header: the first line that looks like data
    // cannot be part of the header, so the LUT_3D_SIZE line precedes it.
    std::uint32_t n = HeaderLatticeSize(cubeText);
    if (n < kMinLattice || n > kMaxLattice) return false;
    const std::size_t points = static_cast<std::size_t>(n) * n * n;
    const std::size_t bodySize = points * 3 * width;
    if (bodySize > cubeText.size()) continue;
    const std::size_t headerSize = cubeText.size() - bodySize;
    std::string_view header = cubeText.substr(0, headerSize);
    if (headerSize > 0 && header.back() != '\n') continue;
    if (HeaderLatticeSize(header) != n) continue;
    std::vector<std::int32_t> channels[3];
    if (!ParseBody(cubeText.substr(headerSize), points, decimals, channels)) continue;

    std::vector<std::uint8_t> out;
    out.reserve(8 + headerSize + 12 * points);
    AppendLe32(&out, static_cast<std::uint32_t>(headerSize));
    AppendLe32(&out, n);
    out.insert(out.end(), header.begin(), header.end());
    const std::size_t planeBase = out.size();
    out.resize(planeBase + 12 * points);
    const std::size_t lags[3] = {1, n, static_cast<std::size_t>(n) * n};
    for (int c = 0; c < 3; ++c) {
      std::vector<std::int32_t>& d = channels[c];
      for (std::size_t lag : lags) {
        for (std::size_t j = points - 1; j >= lag; --j) {
          d[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(d[j]) -
                                           static_cast<std::uint32_t>(d[j - lag]));
        }
      }
      for (std::size_t j = 0; j < points; ++j) {
        std::uint32_t u = Zigzag(d[j]);
        for (int k = 0; k < 4; ++k) {
          out[planeBase + (static_cast<std::size_t>(3 * k + c)) * points + j] =
              static_cast<std::uint8_t>(u >> (8 * k));
        }
      }
    }
    *compact = std::move(out);
    return true;
  }
  return false;
}

bool ExpandCompactCube(const std::uint8_t* compact, std::size_t decodedSize,
                       std::uint8_t* out, std::size_t finalSize) {
  if (decodedSize < 8) return false;
  const std::uint32_t headerSize = ReadLe32(compact);
  const std::uint32_t n = ReadLe32(compact + 4);
  if (n < kMinLattice || n > kMaxLattice) return false;
  if (headerSize > decodedSize - 8) return false;
  if (headerSize > finalSize) return false;
  const std::size_t points = static_cast<std::size_t>(n) * n * n;
  if (decodedSize - 8 - headerSize != 12 * points) return false;
  const std::size_t bodySize = finalSize - headerSize;
  if (bodySize % (3 * points) != 0) return false;
  const std::size_t width = bodySize / (3 * points);
  if (width != 9 && width != 10) return false;
  const int decimals = static_cast<int>(width) - 3;
  const std::uint32_t scale = decimals == 6 ? 1000000u : 10000000u;
  const std::uint32_t limit = 10u * scale;

  std::memcpy(out, compact + 8, headerSize);
  const std::uint8_t* planes = compact + 8 + headerSize;
  std::vector<std::int32_t> d(points);
  const std::size_t lags[3] = {static_cast<std::size_t>(n) * n, n, 1};
  for (int c = 0; c < 3; ++c) {
    for (std::size_t j = 0; j < points; ++j) {
      std::uint32_t u = 0;
      for (int k = 0; k < 4; ++k) {
        u |= static_cast<std::uint32_t>(planes[static_cast<std::size_t>(3 * k + c) * points + j])
             << (8 * k);
      }
      d[j] = Unzigzag(u);
    }
    for (std::size_t lag : lags) {
      for (std::size_t j = lag; j < points; ++j) {
        d[j] = static_cast<std::int32_t>(static_cast<std::uint32_t>(d[j]) +
                                         static_cast<std::uint32_t>(d[j - lag]));
      }
    }
    for (std::size_t j = 0; j < points; ++j) {
      const std::uint32_t v = static_cast<std::uint32_t>(d[j]);
      if (v >= limit) return false;
      std::uint8_t* f = out + headerSize + j * 3 * width + static_cast<std::size_t>(c) * width;
      f[0] = static_cast<std::uint8_t>('0' + v / scale);
      f[1] = '.';
      std::uint32_t frac = v % scale;
      for (int k = decimals - 1; k >= 0; --k) {
        f[2 + k] = static_cast<std::uint8_t>('0' + frac % 10);
        frac /= 10;
      }
      f[width - 1] = c == 2 ? '\n' : ' ';
    }
  }
  return true;
}

}  // namespace vell
