#include "engine/color/icc/icc_profile_validation.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <opencv2/core.hpp>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <utility>

#include "foundation/hashing/sha256.h"
#include "tests/support/engine/input_icc_fixtures.h"
#include "tests/support/test_data_path.h"

namespace vell {
namespace {

void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A structurally plausible header with the given tags (signature, offset,
// size); the body is zero-filled up to `size` bytes.
std::vector<std::uint8_t> HandMade(std::size_t size, const std::vector<std::array<std::uint32_t, 3>>& tags,
                                   const char* deviceClass = "mntr", const char* space = "RGB ") {
  std::vector<std::uint8_t> b(size, 0);
  Put32(b, 0, static_cast<std::uint32_t>(size));
  b[8] = 4;
  std::memcpy(&b[12], deviceClass, 4);
  std::memcpy(&b[16], space, 4);
  std::memcpy(&b[20], "XYZ ", 4);
  std::memcpy(&b[36], "acsp", 4);
  Put32(b, 128, static_cast<std::uint32_t>(tags.size()));
  for (std::size_t i = 0; i < tags.size(); ++i) {
    Put32(b, 132 + 12 * i, tags[i][0]);
    Put32(b, 136 + 12 * i, tags[i][1]);
    Put32(b, 140 + 12 * i, tags[i][2]);
  }
  return b;
}

std::uint32_t StatusOf(std::vector<std::uint8_t> bytes) {
  std::uint32_t status = 99;
  ValidateEmbeddedIccProfile(std::move(bytes), &status);
  return status;
}

TEST(IccProfileValidation, StructuralRefusals) {
  EXPECT_EQ(StatusOf(std::vector<std::uint8_t>(131, 0)), kIccBadSize);
  EXPECT_EQ(StatusOf(HandMade(132, {})), kIccBadTags);  // tag count 0
  auto badSize = HandMade(200, {{0x64657363, 144, 8}});
  Put32(badSize, 0, 199);
  EXPECT_EQ(StatusOf(badSize), kIccBadHeader);
  auto badVersion = HandMade(200, {{0x64657363, 144, 8}});
  badVersion[8] = 3;
  EXPECT_EQ(StatusOf(badVersion), kIccBadVersion);
  EXPECT_EQ(StatusOf(HandMade(200, {{0x64657363, 144, 8}}, "link")), kIccBadClass);
  EXPECT_EQ(StatusOf(HandMade(200, {{0x64657363, 144, 8}}, "prtr", "CMYK")), kIccNotRgb);
  // Partly overlapping data is refused; identical shared blocks are not a tag fault.
  EXPECT_EQ(StatusOf(HandMade(200, {{1, 160, 16}, {2, 168, 16}})), kIccBadTags);
  EXPECT_EQ(StatusOf(HandMade(200, {{1, 160, 16}, {2, 160, 16}})), kIccNoTransform);
  EXPECT_EQ(StatusOf(HandMade(200, {{1, 160, 16}, {1, 176, 16}})), kIccBadTags);  // repeated signature
  EXPECT_EQ(StatusOf(HandMade(200, {{1, 162, 16}})), kIccBadTags);                // misaligned
  EXPECT_EQ(StatusOf(HandMade(200, {{1, 192, 16}})), kIccBadTags);                // runs past the end
  EXPECT_STREQ(IccValidationReason(kIccBadTags), "input_icc_tags");
  EXPECT_STREQ(IccValidationReason(42), "input_icc_unknown");
}

// Found by fuzzing: a 568-byte display profile whose 52-byte description
// claims 33,554,433 localized records made lcms allocate about 400 MB (and
// take seconds) before reading them. A localized-text tag must hold the
// records it counts.
TEST(IccProfileValidation, LocalizedTextMustHoldTheRecordsItCounts) {
  std::ifstream in(vell::test::TestDataPath("hostile/icc_mluc_record_count.icc"), std::ios::binary);
  std::vector<std::uint8_t> fuzzed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(fuzzed.size(), 568u);
  EXPECT_EQ(StatusOf(fuzzed), kIccBadTags);

  // By hand: an 'mluc' tag of 40 bytes has room for two 12-byte records.
  auto mluc = [](std::uint32_t records, std::uint32_t recordSize) {
    auto b = HandMade(200, {{0x64657363, 144, 40}});
    std::memcpy(&b[144], "mluc", 4);
    Put32(b, 152, records);
    Put32(b, 156, recordSize);
    return b;
  };
  EXPECT_EQ(StatusOf(mluc(2, 12)), kIccNoTransform) << "fits: refused later, for want of a transform";
  EXPECT_EQ(StatusOf(mluc(3, 12)), kIccBadTags);
  EXPECT_EQ(StatusOf(mluc(1, 13)), kIccBadTags);
}

TEST(IccProfileValidation, AcceptsMatrixShaperAndLinearWorkingProfiles) {
  std::vector<std::uint8_t> srgb = testing::SaveIccProfile(cmsCreate_sRGBProfile());
  const std::string sha = Sha256Hex(srgb.data(), srgb.size());
  std::uint32_t status = 99;
  auto validated = ValidateEmbeddedIccProfile(srgb, &status);
  ASSERT_NE(validated, nullptr);
  EXPECT_EQ(status, kIccValid);
  EXPECT_EQ(validated->isLut, 0);
  EXPECT_EQ(validated->sha256, sha);
  EXPECT_EQ(validated->bytes, srgb);
  EXPECT_EQ(validated->deviceClass, 0x6d6e7472u);  // 'mntr'
  EXPECT_FALSE(validated->description.empty());

  for (LcmsProfile (*make)() : {&CreateLinearRec2020Profile, &CreateLinearSrgbProfile}) {
    LcmsProfile profile = make();
    ASSERT_NE(profile, nullptr);
    EXPECT_NE(ValidateEmbeddedIccProfile(testing::SaveIccProfile(std::move(profile))), nullptr);
  }
}

TEST(IccProfileValidation, OverlongDescriptionIsDropped) {
  auto withDescription = [](const std::string& text) {
    cmsHPROFILE profile = CreateLinearRec2020Profile().release();
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", text.c_str());
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    return testing::SaveIccProfile(profile);
  };
  auto shortOne = ValidateEmbeddedIccProfile(withDescription("Scanner RGB"));
  ASSERT_NE(shortOne, nullptr);
  EXPECT_EQ(shortOne->description, "Scanner RGB");
  auto longOne = ValidateEmbeddedIccProfile(withDescription(std::string(5000, 'd')));
  ASSERT_NE(longOne, nullptr);
  EXPECT_TRUE(longOne->description.empty());
  // The same bytes always give the same identity.
  EXPECT_EQ(ValidateEmbeddedIccProfile(withDescription("Scanner RGB"))->sha256, shortOne->sha256);
}

}  // namespace
}  // namespace vell

// A built profile must have the same bytes in every process, whenever it is
// built: its SHA-256 names it inside project bundles.
TEST(IccProfileValidation, SavedProfilesCarryAFixedDateAndNoId) {
  const vell::LcmsProfile built = vell::CreateLinearRec2020Profile();
  const std::vector<std::uint8_t> bytes = vell::SaveLcmsProfile(built.get());
  ASSERT_GE(bytes.size(), 128u);
  const vell::LcmsProfile reopened = vell::OpenLcmsProfile(bytes.data(), bytes.size());
  ASSERT_TRUE(reopened);
  struct tm created = {};
  ASSERT_TRUE(cmsGetHeaderCreationDateTime(reopened.get(), &created));
  EXPECT_EQ(created.tm_year + 1900, 2026);
  EXPECT_EQ(created.tm_mon + 1, 1);
  EXPECT_EQ(created.tm_mday, 1);
  EXPECT_EQ(created.tm_hour + created.tm_min + created.tm_sec, 0);
  cmsUInt8Number id[16];
  cmsGetHeaderProfileID(reopened.get(), id);
  for (const cmsUInt8Number b : id) EXPECT_EQ(b, 0);
  EXPECT_TRUE(vell::SaveLcmsProfile(nullptr).empty());
}
