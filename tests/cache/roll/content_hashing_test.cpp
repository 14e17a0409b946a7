#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cache/roll/content_hashing.h"
#include "tests/cache/cache_test_files.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

const char* const kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char* const kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A reference FNV-1a written out here, independent of the program's helper.
std::uint64_t Fnv(const std::string& bytes) {
  std::uint64_t h = 0x14650FB0739D0383ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ULL;
  }
  return h;
}

std::string SizeBytes(std::uint64_t size) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return out;
}

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

class ContentHashingTest : public ::testing::Test {
 protected:
  fs::path Put(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    cache_test::WriteFile(path, bytes);
    return path;
  }
  testing::TemporaryFolder folder_{"vell-roll-hash"};
};

TEST_F(ContentHashingTest, StringDigestsAreTheKnownSha256Values) {
  EXPECT_EQ(Sha256HexOfString(""), kEmptySha);
  EXPECT_EQ(Sha256HexOfString("abc"), kAbcSha);
  EXPECT_EQ(Sha256HexOfString(std::string("a\0b", 3)), Sha256HexOfString(std::string("a\0b", 3)));
  EXPECT_NE(Sha256HexOfString(std::string("a\0b", 3)), Sha256HexOfString("a"));
}

TEST_F(ContentHashingTest, WholeFileDigestStreamsTheFile) {
  std::string hex;
  std::string error;
  ASSERT_TRUE(HashSourceSha256(Put("abc", "abc"), &hex, &error)) << error;
  EXPECT_EQ(hex, kAbcSha);
  ASSERT_TRUE(HashSourceSha256(Put("empty", ""), &hex, &error));
  EXPECT_EQ(hex, kEmptySha);
  const std::string big = Pattern(9 * 1048576 + 3);  // crosses an 8 MiB read
  ASSERT_TRUE(HashSourceSha256(Put("big", big), &hex, &error));
  EXPECT_EQ(hex, Sha256HexOfString(big));
}

TEST_F(ContentHashingTest, WholeFileDigestFailures) {
  std::string hex = "untouched";
  std::string error;
  EXPECT_FALSE(HashSourceSha256(Put("a", "abc"), nullptr, &error, [] { return true; }));
  EXPECT_EQ(error, "null SHA-256 output");
  EXPECT_FALSE(HashSourceSha256(folder_ / "missing", &hex, &error, [] { return true; }));
  EXPECT_EQ(error, "cancelled");  // asked before the file is opened
  EXPECT_FALSE(HashSourceSha256(folder_ / "missing", &hex, &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  int asked = 0;
  EXPECT_FALSE(HashSourceSha256(Put("b", "abc"), &hex, &error, [&] { return ++asked == 3; }));
  EXPECT_EQ(error, "cancelled");  // after the last read
  EXPECT_EQ(hex, "untouched");
}

TEST_F(ContentHashingTest, PartialHashCoversSmallFilesWhole) {
  const std::string bytes = Pattern(196608);
  const fs::path path = Put("small", bytes);
  EXPECT_EQ(ComputeSourcePartialHash(path, 196608), Fnv(SizeBytes(196608) + bytes));
  EXPECT_EQ(ComputeSourcePartialHash(Put("empty", ""), 0), Fnv(std::string(8, '\0')));
  // The size goes in first, so another claimed size gives another hash.
  EXPECT_NE(ComputeSourcePartialHash(path, 196607), ComputeSourcePartialHash(path, 196608));
  EXPECT_EQ(ComputeSourcePartialHash(folder_ / "missing", 10), 0u);
}

TEST_F(ContentHashingTest, PartialHashOfLargerFilesTakesThreeWindows) {
  const std::string bytes = Pattern(196609);
  const std::string expected =
      SizeBytes(196609) + bytes.substr(0, 65536) + bytes.substr(65536, 65536) + bytes.substr(131073, 65536);
  EXPECT_EQ(ComputeSourcePartialHash(Put("large", bytes), 196609), Fnv(expected));
  const std::string ten_mb = Pattern(10'000'000);
  const std::string windows = SizeBytes(10'000'000) + ten_mb.substr(0, 65536) +
                              ten_mb.substr(5'000'000 - 32768, 65536) + ten_mb.substr(10'000'000 - 65536, 65536);
  EXPECT_EQ(ComputeSourcePartialHash(Put("ten", ten_mb), 10'000'000), Fnv(windows));
}

TEST_F(ContentHashingTest, StatSignatureOfFilesDirectoriesAndMissingPaths) {
  const fs::path path = Put("f", "12345");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  const FileStatSignature file = StatSourceFile(path);
  EXPECT_TRUE(file.ok);
  EXPECT_EQ(file.size, 5u);
  EXPECT_EQ(file.mtime, static_cast<std::int64_t>(st.st_mtime));
  EXPECT_EQ(file.partialHash, 0u);
  EXPECT_EQ(StatSourceFile(folder_.path()), FileStatSignature{});
  EXPECT_EQ(StatSourceFile(folder_ / "missing"), FileStatSignature{});
}

}  // namespace
}  // namespace vell
