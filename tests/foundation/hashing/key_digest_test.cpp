#include "foundation/hashing/key_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace vell {
namespace {

// Values worked out by hand-independent means (a short Python loop over the
// bytes with the same basis and prime), not by this code.
TEST(KeyDigestTest, HashesTextWithTheProgramsOwnBasis) {
  struct Row {
    const char* text;
    const char* hex;
  };
  const Row rows[] = {
      {"", "14650fb0739d0383"},
      {"abc", "e16801510db89efd"},
      {"abc|spill.v3", "cc8cf9e6d1d37d98"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KeyDigestHex(row.text), row.hex) << '"' << row.text << '"';
  }
}

TEST(KeyDigestTest, KeepsLeadingZerosAndHashesEveryByte) {
  const std::string withNul("a\0b", 3);
  EXPECT_NE(KeyDigest(withNul), KeyDigest("ab"));
  EXPECT_EQ(KeyDigestHex(withNul).size(), 16u);
  // Bytes above 0x7f are folded as unsigned values.
  const unsigned char high[] = {0xff};
  EXPECT_EQ(KeyDigest(std::string_view("\xff", 1)), KeyDigestUpdate(kKeyDigestOffsetBasis, high, 1));
}

TEST(KeyDigestTest, PiecewiseUpdatesEqualOneDigest) {
  const std::string text = "roll|frame 12|display";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::uint64_t digest = kKeyDigestOffsetBasis;
  digest = KeyDigestUpdate(digest, bytes, 5);
  digest = KeyDigestUpdate(digest, bytes + 5, text.size() - 5);
  EXPECT_EQ(digest, KeyDigest(text));
}

}  // namespace
}  // namespace vell
