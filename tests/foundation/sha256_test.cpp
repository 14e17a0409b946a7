#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/sha256.h"

namespace vell {
namespace {

struct Vector {
  const char* name;
  std::string input;
  const char* hex;
};

const std::vector<Vector>& Vectors() {
  static const std::vector<Vector> v = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"million_a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

TEST(Sha256, StandardVectorsOneShotAndStreaming) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Sha256Hex(v.input), v.hex);
    Sha256Hasher hasher;
    // Uneven pieces cross block boundaries.
    std::size_t pos = 0, step = 1;
    while (pos < v.input.size()) {
      const std::size_t n = std::min(step, v.input.size() - pos);
      ASSERT_TRUE(hasher.Update(v.input.data() + pos, n));
      pos += n;
      step = step * 3 + 1;
    }
    std::string hex;
    ASSERT_TRUE(hasher.FinishHex(&hex));
    EXPECT_EQ(hex, v.hex);
  }
}

TEST(Sha256, PaddingBoundariesAgreeBetweenOneShotAndStreaming) {
  for (std::size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
    SCOPED_TRACE(n);
    std::string input(n, '\0');
    for (std::size_t i = 0; i < n; ++i) input[i] = char(i * 7 + 3);
    Sha256Hasher hasher;
    ASSERT_TRUE(hasher.Update(input.data(), input.size()));
    std::string hex;
    ASSERT_TRUE(hasher.FinishHex(&hex));
    EXPECT_EQ(hex, Sha256Hex(input));
  }
  // Known digest for 56 bytes (the length field moves to a second block).
  EXPECT_EQ(Sha256Hex(std::string(56, 'a')),
            "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a");
}

TEST(Sha256, FinishedHasherRefusesInputAndSecondFinish) {
  Sha256Hasher hasher;
  std::string first;
  ASSERT_TRUE(hasher.FinishHex(&first));
  EXPECT_EQ(first, Vectors()[0].hex);
  std::string second = "untouched";
  EXPECT_FALSE(hasher.FinishHex(&second));
  EXPECT_EQ(second, "untouched");
  EXPECT_FALSE(hasher.Update("x", 1));
  Sha256Hasher other;
  EXPECT_FALSE(other.FinishHex(nullptr));
}

TEST(Sha256, HexOfByteVector) {
  std::string hex;
  ASSERT_TRUE(Sha256HexOfBytes({}, &hex));
  EXPECT_EQ(hex, Vectors()[0].hex);
  ASSERT_TRUE(Sha256HexOfBytes({'a', 'b', 'c'}, &hex));
  EXPECT_EQ(hex, Vectors()[1].hex);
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
      {"not hex", std::string(63, 'a') + "g", false},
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
