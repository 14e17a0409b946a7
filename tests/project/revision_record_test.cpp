#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "project/revision_record.h"
#include "tests/support/synthetic_revision_chain.h"

namespace vell {
namespace {

using testing::BytesOf;
using testing::MakeRevisionRecordBytes;

Sha256Digest DigestOfText(const std::string& text) { return ComputeSha256(text.data(), text.size()); }

TEST(RevisionRecord, FileNamesFollowTheRecordHash) {
  EXPECT_EQ(RevisionFileName(""), "project.ktpr");
  const std::string hash = Sha256DigestHex(DigestOfText("x"));
  const std::string name = RevisionFileName(hash);
  EXPECT_EQ(name, "revision-" + hash + ".ktpr");
  EXPECT_EQ(name.size(), 78u);
}

TEST(RevisionRecord, EncodesTheLayoutByteForByte) {
  const auto payload = BytesOf("{\"name\":\"Roll\"}");
  const Sha256Digest parent = DigestOfText("parent");
  struct Case {
    const char* name;
    std::string parent_hex;
    int format;
    std::string magic;
    Sha256Digest parent_bytes;
  };
  const Case cases[] = {
      {"root format 1", "", 1, "KTPRV001", Sha256Digest{}},
      {"root format 2", "", 2, "KTPRV002", Sha256Digest{}},
      {"successor", Sha256DigestHex(parent), 1, "KTPRV001", parent},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> record;
    std::string hash;
    ASSERT_TRUE(EncodeRevisionRecord(c.parent_hex, payload, c.format, &record, &hash)) << c.name;
    const auto expected = MakeRevisionRecordBytes(c.magic, c.parent_bytes, payload);
    EXPECT_EQ(record, expected) << c.name;
    EXPECT_EQ(record.size(), payload.size() + 80) << c.name;
    EXPECT_EQ(hash, testing::RecordHashOf(expected)) << c.name;

    ParsedRevisionRecord parsed;
    ASSERT_TRUE(DecodeRevisionRecord(record, &parsed)) << c.name;
    EXPECT_EQ(parsed.parentHash, c.parent_hex) << c.name;
    EXPECT_EQ(parsed.payload, payload) << c.name;
    EXPECT_EQ(parsed.recordHash, hash) << c.name;
    EXPECT_EQ(parsed.format, c.format) << c.name;
  }
  // The length field is big-endian: 15 bytes of payload.
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(EncodeRevisionRecord("", payload, 1, &record));
  EXPECT_EQ(record[47], 15);
  EXPECT_EQ(record[40], 0);
}

TEST(RevisionRecord, LargestPayloadEncodesAndOneByteMoreDoesNot) {
  std::vector<std::uint8_t> payload(8388608, 'p');
  std::vector<std::uint8_t> record;
  ASSERT_TRUE(EncodeRevisionRecord("", payload, 1, &record));
  EXPECT_EQ(record.size(), 8388688u);
  ParsedRevisionRecord parsed;
  EXPECT_TRUE(DecodeRevisionRecord(record, &parsed));
  payload.push_back('p');
  EXPECT_FALSE(EncodeRevisionRecord("", payload, 1, &record));
  // The same oversized record built by hand is damage to the reader.
  EXPECT_FALSE(DecodeRevisionRecord(MakeRevisionRecordBytes("KTPRV001", Sha256Digest{}, payload), &parsed));
}

TEST(RevisionRecord, EncoderRefusesWhatNoReaderWouldAccept) {
  const auto payload = BytesOf("{}");
  std::string upper = Sha256DigestHex(DigestOfText("p"));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string parent;
    std::vector<std::uint8_t> payload;
    int format;
  };
  const Case cases[] = {
      {"empty payload", "", {}, 1},
      {"format 0", "", payload, 0},
      {"format 3", "", payload, 3},
      {"upper-case parent", upper, payload, 1},
      {"short parent", std::string(63, 'a'), payload, 1},
      {"zero parent", std::string(64, '0'), payload, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> record{1, 2, 3};
    EXPECT_FALSE(EncodeRevisionRecord(c.parent, c.payload, c.format, &record)) << c.name;
    EXPECT_EQ(record, (std::vector<std::uint8_t>{1, 2, 3})) << c.name;
  }
}

TEST(RevisionRecord, DamagedRecordsDoNotDecode) {
  const auto payload = BytesOf("{\"name\":\"damage\"}");
  const auto good = MakeRevisionRecordBytes("KTPRV001", Sha256Digest{}, payload);
  auto with_length = [&](std::uint64_t length) {
    auto record = good;
    for (int i = 0; i < 8; ++i) record[40 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    testing::ResealRevisionRecord(&record);
    return record;
  };
  auto flipped = [&](std::size_t at) {
    auto record = good;
    record[at] ^= 0x01;
    return record;
  };
  auto empty_payload = MakeRevisionRecordBytes("KTPRV001", Sha256Digest{}, {});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"empty payload (80 bytes)", empty_payload},
      {"flipped payload byte", flipped(50)},
      {"flipped hash byte", flipped(good.size() - 1)},
      {"flipped magic byte", flipped(7)},
      {"unknown magic", MakeRevisionRecordBytes("KTPRV003", Sha256Digest{}, payload)},
      {"lower-case magic", MakeRevisionRecordBytes("ktprv001", Sha256Digest{}, payload)},
      {"length plus one", with_length(payload.size() + 1)},
      {"length minus one", with_length(payload.size() - 1)},
      {"length zero", with_length(0)},
      {"length above the limit", with_length(8388609)},
      {"truncated", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    ParsedRevisionRecord parsed;
    EXPECT_FALSE(DecodeRevisionRecord(c.bytes, &parsed)) << c.name;
  }
}

}  // namespace
}  // namespace vell
