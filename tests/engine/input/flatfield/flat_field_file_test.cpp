#include "engine/input/flatfield/flat_field_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

FlatFieldCalibration Bayer2x2() {
  FlatFieldCalibration c;
  c.cameraMake = "Maker";
  c.cameraModel = "Model 1";
  c.sensorFamily = "bayer";
  c.rawPipelineFamily = "standard_bayer";
  c.visibleWidth = 6000;
  c.visibleHeight = 4000;
  c.activeAreaOriginX = 12;
  c.activeAreaOriginY = 8;
  c.lens = "50mm macro";
  c.focalLength = 50.0f;
  c.aperture = 8.0f;
  c.iso = 100.0f;
  c.exposureTime = 0.004f;
  c.captureTimestamp = 1700000000;
  c.sourceSha256 = {std::string(64, '1'), std::string(64, '2')};
  c.gridWidth = 2;
  c.gridHeight = 2;
  // Gains with bit patterns that a lossy round trip would change.
  c.gains = {0.25f, 1.0f, 4.0f, 1.1f, 0.9f, 1.3f, std::nextafter(1.0f, 2.0f), 2.5f, 3.75f, 0.5f, 1.0f, 1.0f};
  c.confidence = {-0.0f, 0.3f, 1.0f, 0.7f};
  return c;
}

FlatFieldCalibration Mono2x2() {
  FlatFieldCalibration c = Bayer2x2();
  c.sensorFamily = "mono";
  c.rawPipelineFamily = "technical_mono_tiff";
  c.primaryInputSha256 = std::string(64, 'c');
  for (std::size_t i = 0; i < 4; ++i) c.gains[3 * i + 1] = c.gains[3 * i + 2] = c.gains[3 * i];
  return c;
}

std::vector<std::uint8_t> Encode(const FlatFieldCalibration& c) {
  std::vector<std::uint8_t> bytes;
  std::string message;
  EXPECT_TRUE(EncodeFlatFieldFile(c, &bytes, &message)) << message;
  return bytes;
}

std::string DecodeError(const std::vector<std::uint8_t>& bytes) {
  FlatFieldCalibration out;
  out.cameraMake = "untouched";
  std::string message;
  EXPECT_FALSE(DecodeFlatFieldFile(bytes.data(), bytes.size(), &out, &message));
  EXPECT_EQ(out.cameraMake, "untouched");
  return message;
}

std::uint32_t U32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Rewrites the header digest after a payload edit, so that checks behind the
// digest are reached.
void Reseal(std::vector<std::uint8_t>& bytes) {
  const Sha256Digest digest = ComputeSha256(bytes.data() + 48, bytes.size() - 48);
  std::memcpy(bytes.data() + 16, digest.data(), digest.size());
}

void ExpectSameRecord(const FlatFieldCalibration& a, const FlatFieldCalibration& b) {
  EXPECT_EQ(a.cameraMake, b.cameraMake);
  EXPECT_EQ(a.cameraModel, b.cameraModel);
  EXPECT_EQ(a.sensorFamily, b.sensorFamily);
  EXPECT_EQ(a.rawPipelineFamily, b.rawPipelineFamily);
  EXPECT_EQ(a.primaryInputSha256, b.primaryInputSha256);
  EXPECT_EQ(a.visibleWidth, b.visibleWidth);
  EXPECT_EQ(a.visibleHeight, b.visibleHeight);
  EXPECT_EQ(a.activeAreaOriginX, b.activeAreaOriginX);
  EXPECT_EQ(a.activeAreaOriginY, b.activeAreaOriginY);
  EXPECT_EQ(a.lens, b.lens);
  EXPECT_EQ(a.focalLength, b.focalLength);
  EXPECT_EQ(a.aperture, b.aperture);
  EXPECT_EQ(a.iso, b.iso);
  EXPECT_EQ(a.exposureTime, b.exposureTime);
  EXPECT_EQ(a.captureTimestamp, b.captureTimestamp);
  EXPECT_EQ(a.sourceSha256, b.sourceSha256);
  EXPECT_EQ(a.gridWidth, b.gridWidth);
  EXPECT_EQ(a.gridHeight, b.gridHeight);
  ASSERT_EQ(a.gains.size(), b.gains.size());
  EXPECT_EQ(std::memcmp(a.gains.data(), b.gains.data(), a.gains.size() * sizeof(float)), 0);
  ASSERT_EQ(a.confidence.size(), b.confidence.size());
  EXPECT_EQ(std::memcmp(a.confidence.data(), b.confidence.data(), a.confidence.size() * sizeof(float)), 0);
}

TEST(FlatFieldFile, SchemaFollowsSensorAndPrimaryIdentityAndRoundTripsBitForBit) {
  FlatFieldCalibration withPrimary = Bayer2x2();
  withPrimary.primaryInputSha256 = std::string(64, 'b');
  struct Case {
    const char* name;
    FlatFieldCalibration record;
    std::uint32_t schema;
    std::size_t gridBytes;  // gain and confidence bytes after the grid header
  };
  const Case cases[] = {
      {"rgb without primary", Bayer2x2(), 1, 4 * 16},
      {"rgb with primary", withPrimary, 2, 4 * 16},
      {"mono", Mono2x2(), 3, 4 * 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<std::uint8_t> bytes = Encode(k.record);
    ASSERT_GE(bytes.size(), 48u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "KTFF");
    EXPECT_EQ(U32At(bytes, 4), k.schema);
    EXPECT_EQ(U32At(bytes, 8) + (static_cast<std::uint64_t>(U32At(bytes, 12)) << 32), bytes.size() - 48);
    EXPECT_EQ(Sha256DigestHex(ComputeSha256(bytes.data() + 48, bytes.size() - 48)),
              Sha256DigestHex([&] {
                Sha256Digest d;
                std::memcpy(d.data(), bytes.data() + 16, 32);
                return d;
              }()));
    // The payload ends with the grid header and then exactly the cell data.
    EXPECT_EQ(U32At(bytes, bytes.size() - k.gridBytes - 8), 2u);
    FlatFieldCalibration out;
    std::string message;
    ASSERT_TRUE(DecodeFlatFieldFile(bytes.data(), bytes.size(), &out, &message)) << message;
    ExpectSameRecord(out, k.record);
    EXPECT_EQ(out.payloadSha256, Sha256Hex(bytes.data() + 48, bytes.size() - 48));
  }
}

TEST(FlatFieldFile, HandAssembledMinimalPayloadDecodes) {
  // Schema 1, every string one byte, no lens, no sources, a 2x2 grid of gain 2
  // and confidence 0.5, laid out by hand.
  std::vector<std::uint8_t> p;
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto text = [&](const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  };
  text("camera_linear_rgb_low_frequency_v1");
  text("A");
  text("B");
  text("bayer");
  text("standard_bayer");
  u32(10), u32(20), u32(0), u32(0);
  text("");
  for (int i = 0; i < 4; ++i) u32(0);   // capture settings
  u32(0), u32(0);                        // timestamp
  u32(0);                                // source hashes
  u32(2), u32(2);
  for (int i = 0; i < 12; ++i) u32(0x40000000u);  // 2.0f
  for (int i = 0; i < 4; ++i) u32(0x3F000000u);   // 0.5f
  std::vector<std::uint8_t> file = {'K', 'T', 'F', 'F', 1, 0, 0, 0};
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(p.size()) >> (8 * i)));
  const Sha256Digest digest = ComputeSha256(p.data(), p.size());
  file.insert(file.end(), digest.begin(), digest.end());
  file.insert(file.end(), p.begin(), p.end());
  FlatFieldCalibration out;
  std::string message;
  ASSERT_TRUE(DecodeFlatFieldFile(file.data(), file.size(), &out, &message)) << message;
  EXPECT_EQ(out.cameraMake, "A");
  EXPECT_EQ(out.visibleHeight, 20u);
  EXPECT_EQ(out.gains, std::vector<float>(12, 2.0f));
  EXPECT_EQ(out.confidence, std::vector<float>(4, 0.5f));
  EXPECT_EQ(Encode(out), file);
}

TEST(FlatFieldFile, DecodeRefusesDamagedFilesWithTheirMessage) {
  const std::vector<std::uint8_t> good = Encode(Bayer2x2());
  const std::vector<std::uint8_t> mono = Encode(Mono2x2());
  const std::size_t gridAt = good.size() - 4 * 16 - 8;
  struct Case {
    const char* name;
    std::function<std::vector<std::uint8_t>()> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"47 bytes", [&] { return std::vector<std::uint8_t>(good.begin(), good.begin() + 47); },
       "flat-field file size is invalid"},
      {"over 16 MiB", [&] { return std::vector<std::uint8_t>(16777217, 0); }, "flat-field file size is invalid"},
      {"empty payload with its digest",
       [&] {
         std::vector<std::uint8_t> b(good.begin(), good.begin() + 48);
         PutU32(b, 8, 0);
         PutU32(b, 12, 0);
         Reseal(b);
         return b;
       },
       "flat-field metadata is invalid or truncated"},
      {"magic", [&] { auto b = good; b[0] = 'X'; return b; }, "flat-field magic mismatch"},
      {"schema 4", [&] { auto b = good; PutU32(b, 4, 4); return b; }, "unsupported flat-field schema"},
      {"length field", [&] { auto b = good; PutU32(b, 8, U32At(b, 8) + 1); return b; },
       "flat-field payload length mismatch"},
      {"payload byte", [&] { auto b = good; b[100] ^= 1; return b; }, "flat-field payload hash mismatch"},
      {"mono under schema 1", [&] { auto b = mono; PutU32(b, 4, 1); return b; },
       "flat-field metadata is invalid or truncated"},
      {"bayer under schema 3", [&] { auto b = good; PutU32(b, 4, 3); return b; },
       "flat-field metadata is invalid or truncated"},
      {"grid 257 wide",
       [&] {
         auto b = good;
         PutU32(b, gridAt, 257);
         Reseal(b);
         return b;
       },
       "flat-field grid header is invalid"},
      {"grid payload short",
       [&] {
         auto b = good;
         b.erase(b.end() - 4, b.end());  // resize() here trips GCC 12's size check
         PutU32(b, 8, static_cast<std::uint32_t>(b.size() - 48));
         Reseal(b);
         return b;
       },
       "flat-field grid payload length is invalid"},
      {"gain above the audited range",
       [&] {
         auto b = good;
         PutU32(b, gridAt + 8, 0x40800001u);  // next float above 4
         Reseal(b);
         return b;
       },
       "flat-field gain is outside the audited range"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(DecodeError(k.bytes()), k.message);
  }
}

TEST(FlatFieldFile, MetadataLimitsDifferOnWriteAndRead) {
  // 33 source hashes and a 1025-byte string: the writer names the rule, the
  // reader calls the file's metadata invalid.
  FlatFieldCalibration tooMany = Bayer2x2();
  tooMany.sourceSha256.assign(33, std::string(64, 'a'));
  FlatFieldCalibration longMake = Bayer2x2();
  longMake.cameraMake.assign(1025, 'm');
  struct Case {
    const char* name;
    FlatFieldCalibration record;
    const char* writeMessage;
  };
  for (const Case& k : {Case{"33 hashes", tooMany, "too many source hashes"},
                        Case{"1025-byte make", longMake, "metadata string is invalid"}}) {
    SCOPED_TRACE(k.name);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string message;
    EXPECT_FALSE(EncodeFlatFieldFile(k.record, &bytes, &message));
    EXPECT_EQ(message, k.writeMessage);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  }
  // Hand-edit a valid file so that it carries the over-long values.
  FlatFieldCalibration ok = Bayer2x2();
  ok.sourceSha256.assign(32, std::string(64, 'a'));
  std::vector<std::uint8_t> bytes = Encode(ok);
  // The hash count sits right before the first of 32 hash strings.
  const std::size_t countAt = bytes.size() - 4 * 16 - 8 - 32 * 68 - 4;
  ASSERT_EQ(U32At(bytes, countAt), 32u);
  PutU32(bytes, countAt, 33);
  Reseal(bytes);
  EXPECT_EQ(DecodeError(bytes), "flat-field metadata is invalid or truncated");
  FlatFieldCalibration make1024 = Bayer2x2();
  make1024.cameraMake.assign(1024, 'm');
  bytes = Encode(make1024);
  // kind string (4 + 34 bytes), then the make's count.
  ASSERT_EQ(U32At(bytes, 48 + 38), 1024u);
  PutU32(bytes, 48 + 38, 1025);
  Reseal(bytes);
  EXPECT_EQ(DecodeError(bytes), "flat-field metadata is invalid or truncated");
}

TEST(FlatFieldValidation, RulesInOrder) {
  using Edit = std::function<void(FlatFieldCalibration&)>;
  const float above4 = std::nextafter(4.0f, 5.0f);
  const float below025 = std::nextafter(0.25f, 0.0f);
  struct Case {
    const char* name;
    Edit edit;
    const char* message;  // nullptr: valid
  };
  const Case cases[] = {
      {"gain exactly 4 and 0.25", [](FlatFieldCalibration& c) { c.gains[0] = 4.0f, c.gains[1] = 0.25f; }, nullptr},
      {"negative zero confidence", [](FlatFieldCalibration& c) { c.confidence[0] = -0.0f; }, nullptr},
      {"negative zero capture setting", [](FlatFieldCalibration& c) { c.iso = -0.0f; }, nullptr},
      {"empty model", [](FlatFieldCalibration& c) { c.cameraModel.clear(); }, "camera identity is incomplete"},
      {"NUL in lens", [](FlatFieldCalibration& c) { c.lens = std::string("a\0b", 3); }, "metadata string is invalid"},
      {"upper-case primary", [](FlatFieldCalibration& c) { c.primaryInputSha256 = std::string(64, 'A'); },
       "primary input identity is not lowercase SHA-256"},
      {"mono without primary", [](FlatFieldCalibration& c) { c.sensorFamily = "mono"; },
       "mono flat-field requires a primary input identity"},
      {"zero width", [](FlatFieldCalibration& c) { c.visibleWidth = 0; }, "visible geometry is empty"},
      {"width 200001", [](FlatFieldCalibration& c) { c.visibleWidth = 200001; }, "visible geometry exceeds bounds"},
      {"negative origin", [](FlatFieldCalibration& c) { c.activeAreaOriginY = -1; }, "active-area origin is invalid"},
      {"infinite exposure",
       [](FlatFieldCalibration& c) { c.exposureTime = std::numeric_limits<float>::infinity(); },
       "capture metadata is invalid"},
      {"negative aperture", [](FlatFieldCalibration& c) { c.aperture = -1.0f; }, "capture metadata is invalid"},
      {"negative timestamp", [](FlatFieldCalibration& c) { c.captureTimestamp = -1; }, "capture timestamp is invalid"},
      {"upper-case source hash", [](FlatFieldCalibration& c) { c.sourceSha256[1][5] = 'F'; },
       "source hash is not lowercase SHA-256"},
      {"grid 257 x 2", [](FlatFieldCalibration& c) { c.gridWidth = 257; }, "flat-field grid dimensions are invalid"},
      {"short confidence", [](FlatFieldCalibration& c) { c.confidence.pop_back(); },
       "flat-field grid payload size is invalid"},
      {"next float above 4", [&](FlatFieldCalibration& c) { c.gains[4] = above4; },
       "flat-field gain is outside the audited range"},
      {"next float below 0.25", [&](FlatFieldCalibration& c) { c.gains[4] = below025; },
       "flat-field gain is outside the audited range"},
      {"NaN gain", [](FlatFieldCalibration& c) { c.gains[11] = std::nanf(""); },
       "flat-field gain is outside the audited range"},
      {"confidence above 1", [](FlatFieldCalibration& c) { c.confidence[2] = std::nextafter(1.0f, 2.0f); },
       "flat-field confidence is invalid"},
      {"payload identity of 63", [](FlatFieldCalibration& c) { c.payloadSha256 = std::string(63, 'a'); },
       "payload identity is not lowercase SHA-256"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FlatFieldCalibration c = Bayer2x2();
    k.edit(c);
    std::string message = "kept";
    EXPECT_EQ(ValidateFlatFieldCalibration(c, &message), k.message == nullptr);
    EXPECT_EQ(message, k.message == nullptr ? "kept" : k.message);
  }
  // A non-scalar mono cell is named before its out-of-range component.
  FlatFieldCalibration mono = Mono2x2();
  mono.gains[0] = 1.0f, mono.gains[1] = 1.0f, mono.gains[2] = 9.0f;
  std::string message;
  EXPECT_FALSE(ValidateFlatFieldCalibration(mono, &message));
  EXPECT_EQ(message, "mono flat-field gain must be scalar");
}

TEST(FlatFieldFile, EncodeRefusesMissingOutput) {
  std::string message;
  EXPECT_FALSE(EncodeFlatFieldFile(Bayer2x2(), nullptr, &message));
  EXPECT_EQ(message, "null serialized output");
  const std::vector<std::uint8_t> bytes = Encode(Bayer2x2());
  EXPECT_FALSE(DecodeFlatFieldFile(bytes.data(), bytes.size(), nullptr, &message));
  EXPECT_EQ(message, "null flat-field output");
}

}  // namespace
}  // namespace vell
