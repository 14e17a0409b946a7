#include "engine/input/regular/regular_decode_support.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <zlib.h>

namespace vell {

namespace {

constexpr std::uint64_t kMarkerWalkLimit = 0x4000000;   // 64 MiB of counted bytes
constexpr std::uint64_t kPayloadLimit = 0x3fffffe;
constexpr std::uint64_t kMaxIccTotal = 16707345;        // 255 x 65,519
constexpr std::uint32_t kMaxIccpChunk = 0x4000000;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<std::uint8_t> ReadJpegIccProfile(const std::string& path, bool* hasIccMarkers) {
  if (hasIccMarkers) *hasIccMarkers = false;
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return {};
  auto byte = [&]() { return std::fgetc(f.get()); };
  if (byte() != 0xFF || byte() != 0xD8) return {};
  std::array<std::vector<std::uint8_t>, 256> slots;
  std::array<bool, 256> filled{};
  int declared = 0;
  std::uint64_t total = 0;
  std::uint64_t counter = 3;
  for (;;) {
    int c = byte();
    if (c != 0xFF) return {};
    do {
      c = byte();
      ++counter;
      if (counter >= kMarkerWalkLimit) return {};
    } while (c == 0xFF);
    if (c == EOF || c == 0 || c == 0xD8) return {};
    if (c == 0xDA || c == 0xD9) break;
    if (c == 0x01 || (c >= 0xD0 && c <= 0xD7)) continue;
    const int hi = byte(), lo = byte();
    if (hi == EOF || lo == EOF) return {};
    const std::uint32_t length = (static_cast<std::uint32_t>(hi) << 8) | static_cast<std::uint32_t>(lo);
    if (length < 2) return {};
    const std::uint32_t payload = length - 2;
    counter += 2;
    if (counter + payload >= kPayloadLimit) return {};
    counter += payload;
    if (c != 0xE2) {
      if (std::fseek(f.get(), static_cast<long>(payload), SEEK_CUR) != 0) return {};
      continue;
    }
    std::vector<std::uint8_t> data(payload);
    if (payload > 0 && std::fread(data.data(), 1, payload, f.get()) != payload) return {};
    if (payload < 12 || std::memcmp(data.data(), "ICC_PROFILE\0", 12) != 0) continue;
    if (hasIccMarkers) *hasIccMarkers = true;
    if (payload <= 13) {
      if (hasIccMarkers) return {};
      continue;
    }
    const int seq = data[12];
    const int count = data[13];
    if (seq < 1 || seq > count || (declared != 0 && count != declared) || payload < 15 || filled[static_cast<std::size_t>(seq)]) {
      return {};
    }
    total += payload - 14;
    if (total > kMaxIccTotal) return {};
    declared = count;
    slots[static_cast<std::size_t>(seq)].assign(data.begin() + 14, data.end());
    filled[static_cast<std::size_t>(seq)] = true;
  }
  if (declared == 0) return {};
  std::vector<std::uint8_t> profile;
  for (int i = 1; i <= declared; ++i) {
    if (!filled[static_cast<std::size_t>(i)]) return {};
    profile.insert(profile.end(), slots[static_cast<std::size_t>(i)].begin(), slots[static_cast<std::size_t>(i)].end());
  }
  return profile;
}

std::vector<std::uint8_t> InflateZlib(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 2 || (bytes[0] & 0x0F) != 8) return {};
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk{};
  stream.next_in = const_cast<Bytef*>(bytes.data());
  stream.avail_in = static_cast<uInt>(bytes.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    const std::size_t produced = chunk.size() - stream.avail_out;
    if (out.size() + produced > kMaxInflatedProfileBytes) {
      rc = Z_MEM_ERROR;
      break;
    }
    out.insert(out.end(), chunk.data(), chunk.data() + produced);
    if (rc == Z_OK && produced == 0 && stream.avail_in == 0) {
      rc = Z_BUF_ERROR;  // truncated stream
      break;
    }
  }
  inflateEnd(&stream);
  if (rc != Z_STREAM_END) return {};
  return out;
}

std::vector<std::uint8_t> ReadPngIccpProfile(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return {};
  static const std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  std::uint8_t sig[8];
  if (std::fread(sig, 1, 8, f.get()) != 8 || std::memcmp(sig, kSignature, 8) != 0) return {};
  for (;;) {
    std::uint8_t header[8];
    if (std::fread(header, 1, 8, f.get()) != 8) return {};
    const std::uint32_t length = (static_cast<std::uint32_t>(header[0]) << 24) |
                                 (static_cast<std::uint32_t>(header[1]) << 16) |
                                 (static_cast<std::uint32_t>(header[2]) << 8) | header[3];
    const std::string type(reinterpret_cast<const char*>(header + 4), 4);
    if (type == "iCCP") {
      if (length > kMaxIccpChunk) return {};
      std::vector<std::uint8_t> data(length);
      if (length > 0 && std::fread(data.data(), 1, length, f.get()) != length) return {};
      const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
      if (zero == data.end() || zero + 1 == data.end() || *(zero + 1) != 0) return {};
      return InflateZlib(std::vector<std::uint8_t>(zero + 2, data.end()));
    }
    if (type == "IDAT" || type == "IEND") return {};
    if (std::fseek(f.get(), static_cast<long>(length) + 4, SEEK_CUR) != 0) return {};
  }
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0) return {};
  in.seekg(0, std::ios::beg);
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return {};
  }
  in.read(reinterpret_cast<char*>(bytes.data()), size);
  if (in.gcount() != size) return {};
  return bytes;
}

FileSizeAndMtime CaptureFileSizeAndMtime(const std::string& path) {
  FileSizeAndMtime stamp;
  if (path.empty()) return stamp;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return stamp;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return stamp;
  stamp.size = size;
  stamp.mtimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  stamp.valid = true;
  return stamp;
}

}  // namespace vell
