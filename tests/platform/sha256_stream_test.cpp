#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/fault_seam.h"
#include "platform/sha256_stream.h"

namespace vell {
namespace {

std::string Hex(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : digest) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

TEST(Sha256Stream, DigestsTheFipsExampleAndIsSpentAfterwards) {
  platform::Sha256Stream stream;
  ASSERT_TRUE(stream.ready());
  ASSERT_TRUE(stream.Update("a", 1));
  ASSERT_TRUE(stream.Update(nullptr, 0));
  ASSERT_TRUE(stream.Update("bc", 2));
  EXPECT_FALSE(stream.Update(nullptr, 4));
  std::array<std::uint8_t, 32> digest{};
  ASSERT_TRUE(stream.Finish(&digest));
  EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(stream.ready());
  EXPECT_FALSE(stream.Update("x", 1));
  EXPECT_FALSE(stream.Finish(&digest));
}

TEST(Sha256Stream, FailedSetupRefusesInputAndDigest) {
  platform::ScopedFaultHook hook([](std::string_view point) {
    return point == platform::kSha256StreamInitPoint ? ENOMEM : 0;
  });
  platform::Sha256Stream stream;
  EXPECT_FALSE(stream.ready());
  EXPECT_FALSE(stream.Update("abc", 3));
  std::array<std::uint8_t, 32> digest{};
  EXPECT_FALSE(stream.Finish(&digest));
}

}  // namespace
}  // namespace vell
