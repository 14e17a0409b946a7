#include "assets/embedded_asset_store.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/compact_cube_codec.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

std::string ThrownMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

std::vector<std::uint8_t> Deflate(const std::vector<std::uint8_t>& in) {
  uLongf size = compressBound(static_cast<uLong>(in.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

std::uint32_t Crc(const std::vector<std::uint8_t>& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A small qualifying cube: N = 2, with the last red value given.
std::string SmallCube(const char* lastRed = "0.750000") {
  std::string cube =
      "TITLE \"t\"\nLUT_3D_SIZE 2\n"
      "0.000000 0.000000 0.000000\n1.000000 0.000000 0.000000\n"
      "0.000000 1.000000 0.000000\n1.000000 1.000000 0.000000\n"
      "0.000000 0.000000 1.000000\n1.000000 0.000000 1.000000\n"
      "0.000000 1.000000 1.000000\n";
  cube.append(lastRed).append(" 0.500000 0.250000\n");
  return cube;
}

// A hand-made record over its own storage.
struct OwnedRecord {
  std::string name = "test/asset";
  std::vector<std::uint8_t> stored;
  std::string sha;
  EmbeddedAssetRecord record{};

  static OwnedRecord Plain(const std::vector<std::uint8_t>& content) {
    OwnedRecord r;
    r.stored = Deflate(content);
    r.sha = Sha256Hex(content.data(), content.size());
    r.record = {nullptr, nullptr, r.stored.size(), content.size(), content.size(), Crc(content), nullptr, 0};
    return r;
  }

  static OwnedRecord Cube(const std::string& text, const std::vector<std::uint8_t>& compact) {
    OwnedRecord r;
    r.stored = Deflate(compact);
    const auto content = Bytes(text);
    r.sha = Sha256Hex(content.data(), content.size());
    r.record = {nullptr, nullptr, r.stored.size(), compact.size(), content.size(), Crc(content), nullptr, 1};
    return r;
  }

  std::vector<std::uint8_t> Decode() {
    record.name = name.c_str();
    record.data = stored.data();
    record.sha256 = sha.c_str();
    return DecodeEmbeddedAssetRecord(record);
  }
};

std::vector<std::uint8_t> Compact(const std::string& text) {
  std::vector<std::uint8_t> compact;
  EXPECT_TRUE(EncodeCompactCube(text, &compact));
  return compact;
}

TEST(EmbeddedAssetStore, EveryTableAssetDecodesToItsRecordedIdentity) {
  std::set<std::uint32_t> encodings;
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAssetRecord& record = kEmbeddedAssetTable[i];
    SCOPED_TRACE(record.name);
    const EmbeddedAssetData data = LoadEmbeddedAsset(record.name);
    ASSERT_TRUE(data.bytes);
    EXPECT_EQ(data.bytes->size(), record.finalSize);
    EXPECT_EQ(data.sha256, record.sha256);
    EXPECT_EQ(Sha256Hex(data.bytes->data(), data.bytes->size()), record.sha256);
    EXPECT_EQ(Crc(*data.bytes), record.crc32);
    if (record.encoding == 0) {
      EXPECT_EQ(record.decodedSize, record.finalSize);
    }
    encodings.insert(record.encoding);
  }
  // The big print and rendering cubes travel in the compact form.
  EXPECT_EQ(encodings, (std::set<std::uint32_t>{0, 1}));
  EXPECT_EQ(FindEmbeddedAssetRecord("ocio/luts/ACES_2_SDR_Zero_Toe_97.cube")->encoding, 1u);
}

TEST(EmbeddedAssetStore, SharesBytesWhileHeldAndDecodesAgainAfterRelease) {
  const char* name = "ocio/luts/Rec709 Kodak 2383 D65.cube";
  std::vector<std::uint8_t> copy;
  {
    const EmbeddedAssetData a = LoadEmbeddedAsset(name);
    const EmbeddedAssetData b = LoadEmbeddedAsset(std::string(name));
    EXPECT_EQ(a.bytes.get(), b.bytes.get());
    copy = *a.bytes;
  }
  const EmbeddedAssetData again = LoadEmbeddedAsset(name);
  EXPECT_EQ(*again.bytes, copy);
}

TEST(EmbeddedAssetStore, UnknownNamesAreMissing) {
  for (const std::string& name : std::vector<std::string>{"ccm/CCM_IPAD_0304.npy", "ccm/ccm_ipad_0304.npy ",
                                                          "ccm/ccm_ipad_0304", "", "/ccm/ccm_ipad_0304.npy"}) {
    EXPECT_EQ(ThrownMessage([&] { LoadEmbeddedAsset(name); }), "embedded asset is missing: " + name);
  }
}

TEST(EmbeddedAssetStore, BrokenRecordsFailWithTheirMessage) {
  const std::vector<std::uint8_t> content = Bytes("plain asset content\n");
  const std::string cube = SmallCube();
  struct Case {
    const char* what;
    std::function<OwnedRecord()> make;
    const char* prefix;
  };
  const std::vector<Case> cases = {
      {"final size zero", [&] { auto r = OwnedRecord::Plain(content); r.record.finalSize = 0; return r; },
       "embedded asset size is invalid: "},
      {"final size above 32 bits",
       [&] { auto r = OwnedRecord::Plain(content); r.record.finalSize = 4294967296ull; return r; },
       "embedded asset size is invalid: "},
      {"decoded size zero", [&] { auto r = OwnedRecord::Plain(content); r.record.decodedSize = 0; return r; },
       "embedded asset size is invalid: "},
      {"unknown encoding", [&] { auto r = OwnedRecord::Plain(content); r.record.encoding = 2; return r; },
       "embedded asset encoding is invalid: "},
      {"plain with differing sizes",
       [&] { auto r = OwnedRecord::Plain(content); r.record.decodedSize += 1; return r; },
       "embedded asset encoding is invalid: "},
      {"truncated stream",
       [&] {
         auto r = OwnedRecord::Plain(content);
         r.stored.resize(r.stored.size() - 3);
         r.record.storedSize = r.stored.size();
         return r;
       },
       "embedded asset decompression failed: "},
      {"stream shorter than recorded",
       [&] {
         auto r = OwnedRecord::Plain(content);
         r.record.decodedSize = r.record.finalSize = content.size() + 1;
         return r;
       },
       "embedded asset decompression failed: "},
      {"content changed after the checksum",
       [&] {
         auto changed = content;
         changed[3] ^= 0x01;
         auto r = OwnedRecord::Plain(changed);
         r.record.crc32 = Crc(content);
         return r;
       },
       "embedded asset integrity check failed: "},
      {"cube final size off by one",
       [&] { auto r = OwnedRecord::Cube(cube, Compact(cube)); r.record.finalSize += 1; return r; },
       "embedded cube reconstruction failed: "},
      {"cube lattice of 1",
       [&] { auto c = Compact(cube); c[4] = 1; return OwnedRecord::Cube(cube, c); },
       "embedded cube reconstruction failed: "},
      {"cube lattice of 129",
       [&] { auto c = Compact(cube); c[4] = 129; return OwnedRecord::Cube(cube, c); },
       "embedded cube reconstruction failed: "},
      {"cube value summing to 10",
       [&] {
         // Raising the zigzag code of the last red point by 2 adds 1e-6.
         const std::string top = SmallCube("9.999999");
         auto c = Compact(top);
         c[c.size() - 8 * 12 + 7] += 2;  // plane 0 (red low byte), point 7
         return OwnedRecord::Cube(top, c);
       },
       "embedded cube reconstruction failed: "},
      {"cube value below 0",
       [&] {
         auto c = Compact(cube);
         c[c.size() - 8 * 12 + 0] = 1;  // zigzag 1 = -1 at the first red point
         return OwnedRecord::Cube(cube, c);
       },
       "embedded cube reconstruction failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnedRecord r = c.make();
    EXPECT_EQ(ThrownMessage([&] { r.Decode(); }), std::string(c.prefix) + "test/asset");
  }
}

TEST(EmbeddedAssetStore, HandMadeRecordsDecode) {
  const auto content = Bytes("hello\n");
  OwnedRecord plain = OwnedRecord::Plain(content);
  EXPECT_EQ(plain.Decode(), content);
  const std::string cube = SmallCube();
  OwnedRecord compact = OwnedRecord::Cube(cube, Compact(cube));
  EXPECT_EQ(compact.Decode(), Bytes(cube));
}

TEST(CompactCubeCodec, RoundTripsQualifyingCubes) {
  // Six and seven decimals, an empty header, a header of comments.
  std::string seven = "# c\nLUT_3D_SIZE 2\n";
  std::string six = "LUT_3D_SIZE 3\n";
  for (int j = 0; j < 8; ++j) {
    seven += "0.123456" + std::to_string(j) + " 9.9999999 0.0000001\n";
  }
  for (int j = 0; j < 27; ++j) {
    six += "0.00000" + std::to_string(j % 10) + " 1.000000 0.5" + std::to_string(10000 + j * 7) + "\n";
  }
  for (const std::string& text : {seven, six, SmallCube()}) {
    std::vector<std::uint8_t> compact;
    ASSERT_TRUE(EncodeCompactCube(text, &compact)) << text;
    std::vector<std::uint8_t> out(text.size());
    ASSERT_TRUE(ExpandCompactCube(compact.data(), compact.size(), out.data(), out.size()));
    EXPECT_EQ(std::string(out.begin(), out.end()), text);
  }
}

TEST(CompactCubeCodec, OtherTextsStayPlain) {
  const std::string good = SmallCube();
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<std::string> texts = {
      replace("0.750000", "-0.75000"),             // a sign
      replace("0.750000", "0.7500000"),            // mixed decimals
      replace("0.750000", "10.75000"),             // two integer digits
      replace("0.750000 0.500000", "0.750000  0.500000"),  // double blank
      good.substr(0, good.size() - 1),             // no final line feed
      replace("LUT_3D_SIZE 2", "LUT_3D_SIZE 3"),   // too few lines
      "0.000000 0.000000 0.000000\n",              // no size at all
  };
  for (const std::string& text : texts) {
    std::vector<std::uint8_t> compact;
    EXPECT_FALSE(EncodeCompactCube(text, &compact)) << text;
  }
}

}  // namespace
}  // namespace vell
