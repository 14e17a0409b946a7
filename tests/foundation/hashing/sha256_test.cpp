#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "foundation/hashing/sha256.h"
#include "platform/fault_seam.h"

namespace vell {
namespace {

struct Vector {
  const char* name;
  std::string input;
  const char* hex;
};

// Bytes 3, 10, 17, ... (i * 7 + 3 modulo 256).
std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = char((i * 7 + 3) & 0xff);
  return s;
}

// The FIPS 180-4 examples, and lengths around the padding boundaries (55
// bytes still fit the length field into the first block, 56 to 63 move it
// into a second one). Digests of the patterned inputs are from coreutils'
// sha256sum.
const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> v = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"a_56", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {"pattern_55", Pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {"pattern_56", Pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {"pattern_63", Pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {"pattern_64", Pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {"pattern_65", Pattern(65), "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {"pattern_119", Pattern(119), "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {"pattern_120", Pattern(120), "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
      {"pattern_128", Pattern(128), "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6"},
  };
  return v;
}

// The three ways a digest is made: the program's own one-shot function, the
// streaming hasher on the platform digest, and the streaming hasher on Qt's
// alternative (taken when the platform digest cannot be set up).
enum class Route { kOneShot, kPlatform, kAlternative };

std::string RouteName(const ::testing::TestParamInfo<Route>& info) {
  switch (info.param) {
    case Route::kOneShot: return "OneShot";
    case Route::kPlatform: return "PlatformDigest";
    case Route::kAlternative: return "QtAlternative";
  }
  return "Unknown";
}

class Sha256Route : public ::testing::TestWithParam<Route> {
 protected:
  void SetUp() override {
    if (GetParam() == Route::kAlternative) {
      failing_init_.emplace([](std::string_view point) {
        return point == platform::kSha256StreamInitPoint ? EIO : 0;
      });
    }
  }

  // A hasher on this route; checks it took the expected digest.
  std::unique_ptr<Sha256Hasher> NewHasher() {
    auto hasher = std::make_unique<Sha256Hasher>();
    EXPECT_EQ(hasher->uses_platform_digest(), GetParam() == Route::kPlatform);
    return hasher;
  }

  // The digest of `input` fed in pieces of `chunk` bytes (one piece when 0),
  // or through the one-shot function on that route.
  std::string Digest(const std::string& input, std::size_t chunk = 0) {
    if (GetParam() == Route::kOneShot) return Sha256Hex(input);
    auto hasher = NewHasher();
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(input.size(), 1) : chunk;
    for (std::size_t pos = 0; pos < input.size(); pos += step) {
      EXPECT_TRUE(hasher->Update(input.data() + pos, std::min(step, input.size() - pos)));
    }
    std::string hex;
    EXPECT_TRUE(hasher->FinishHex(&hex));
    return hex;
  }

  std::optional<platform::ScopedFaultHook> failing_init_;
};

TEST_P(Sha256Route, StandardVectorsAndPaddingBoundaries) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Digest(v.input), v.hex);
  }
}

INSTANTIATE_TEST_SUITE_P(Routes, Sha256Route,
                         ::testing::Values(Route::kOneShot, Route::kPlatform, Route::kAlternative), RouteName);

// The hasher's own behaviour, on either digest.
class Sha256StreamingRoute : public Sha256Route {};

TEST_P(Sha256StreamingRoute, OddPiecesGiveTheWholeInputDigest) {
  // Over a megabyte: pieces that straddle block edges and the platform's own
  // internal buffering. The digest is from coreutils' sha256sum.
  std::string input(1000003, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = char((i * 131 + i / 977) & 0xff);
  const std::string expected = "f116ef50abfa071b9c535be3d415f74a72d7aaaa02f2730ed3d7b9617f30f90d";
  EXPECT_EQ(Sha256Hex(input), expected);
  for (std::size_t chunk : {1u, 3u, 55u, 63u, 64u, 65u, 4097u, 1048576u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Digest(input, chunk), expected);
  }
  // Growing pieces, empty ones in between.
  auto hasher = NewHasher();
  std::size_t pos = 0, step = 1;
  while (pos < input.size()) {
    const std::size_t n = std::min(step, input.size() - pos);
    ASSERT_TRUE(hasher->Update(input.data() + pos, n));
    ASSERT_TRUE(hasher->Update(input.data() + pos, 0));
    pos += n;
    step = step * 3 + 1;
  }
  std::string hex;
  ASSERT_TRUE(hasher->FinishHex(&hex));
  EXPECT_EQ(hex, expected);
}

TEST_P(Sha256StreamingRoute, FinishedHasherRefusesInputAndSecondFinish) {
  auto hasher = NewHasher();
  ASSERT_TRUE(hasher->Update("abc", 3));
  EXPECT_FALSE(hasher->FinishHex(nullptr));
  EXPECT_FALSE(hasher->finished());
  std::string first;
  ASSERT_TRUE(hasher->FinishHex(&first));
  EXPECT_TRUE(hasher->finished());
  EXPECT_EQ(first, Vectors()[1].hex);
  std::string second = "untouched";
  EXPECT_FALSE(hasher->FinishHex(&second));
  EXPECT_EQ(second, "untouched");
  Sha256Digest raw{};
  EXPECT_FALSE(hasher->Finish(&raw));
  EXPECT_FALSE(hasher->Update("x", 1));
}

TEST_P(Sha256StreamingRoute, RefusedInputLeavesNoDigest) {
  // Bytes the hasher did not take must not yield a digest of the rest.
  auto hasher = NewHasher();
  ASSERT_TRUE(hasher->Update("ab", 2));
  EXPECT_FALSE(hasher->Update(nullptr, 1));
  std::string hex = "untouched";
  EXPECT_FALSE(hasher->FinishHex(&hex));
  EXPECT_EQ(hex, "untouched");
}

TEST_P(Sha256StreamingRoute, HexOfByteVector) {
  std::string hex;
  ASSERT_TRUE(Sha256HexOfBytes({}, &hex));
  EXPECT_EQ(hex, Vectors()[0].hex);
  ASSERT_TRUE(Sha256HexOfBytes({'a', 'b', 'c'}, &hex));
  EXPECT_EQ(hex, Vectors()[1].hex);
}

INSTANTIATE_TEST_SUITE_P(Routes, Sha256StreamingRoute, ::testing::Values(Route::kPlatform, Route::kAlternative),
                         RouteName);

TEST(Sha256Hasher, RawDigestMatchesTheHexForm) {
  Sha256Hasher hasher;
  ASSERT_TRUE(hasher.Update("abc", 3));
  Sha256Digest raw{};
  ASSERT_TRUE(hasher.Finish(&raw));
  EXPECT_EQ(raw, ComputeSha256("abc", 3));
  EXPECT_EQ(Sha256DigestHex(raw), Vectors()[1].hex);
}

TEST(Sha256, HexTextIsExactlySixtyFourLowerCaseDigits) {
  const std::string abc = Vectors()[1].hex;
  std::string upper = abc;
  upper[1] = 'A';
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"digest", abc, true},
      {"zeros", std::string(64, '0'), true},
      {"upper case", upper, false},
      {"short", abc.substr(1), false},
      {"long", abc + "0", false},
      {"not hex", std::string(63, 'a').append("g"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsSha256HexText(c.text), c.valid) << c.name;
    Sha256Digest digest{};
    EXPECT_EQ(Sha256DigestFromHex(c.text, &digest), c.valid) << c.name;
    if (c.valid) {
      EXPECT_EQ(Sha256DigestHex(digest), c.text) << c.name;
    }
  }
  Sha256Digest digest{};
  ASSERT_TRUE(Sha256DigestFromHex(abc, &digest));
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace vell
