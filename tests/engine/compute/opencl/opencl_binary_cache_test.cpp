// The program binary cache: a second build loads the binary, a damaged entry
// is rebuilt and replaced, the folder stays under its cap and private, and a
// write killed at any step leaves the old entry, the new one, or none.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/compute/opencl/opencl_binary_cache.h"
#include "foundation/hashing/sha256.h"
#include "platform/opencl/opencl_program.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSource = R"CLC(
__kernel void scale_by_two(__global float* values, uint count) {
  const size_t i = get_global_id(0);
  if (i < count) values[i] *= 2.0f;
}
)CLC";

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
  return bytes;
}

std::string KeyOf(int i) { return Sha256Hex(&i, sizeof i); }

TEST(OpenClBinaryCacheBuild, ASecondBuildLoadsTheBinaryAndADamagedEntryIsRebuilt) {
  const std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  VELL_REQUIRE_OPENCL_DEVICE(device);
  testing::TemporaryFolder folder("vell-clbin");
  const OpenClBinaryCache cache(folder / "cache" / "opencl-binaries");
  const std::string options = platform::kOpenClProgramOptions;

  OpenClCachedBuild first = BuildOpenClProgramCached(*device, &cache, kSource, options);
  ASSERT_TRUE(first.program) << first.failure << first.log;
  EXPECT_FALSE(first.fromCache);
  const fs::path entry = cache.EntryPath(OpenClBinaryCache::Key(kSource, options, device->info()));
  ASSERT_TRUE(fs::exists(entry));
  const std::vector<std::uint8_t> whole = ReadFile(entry);
  ASSERT_GT(whole.size(), 80u);
  EXPECT_EQ(std::string(whole.begin(), whole.begin() + 8), "KTCLBIN1");
  EXPECT_EQ((fs::status(folder / "cache").permissions() & fs::perms::all), fs::perms::owner_all);
  EXPECT_EQ((fs::status(cache.folder()).permissions() & fs::perms::all), fs::perms::owner_all);

  OpenClCachedBuild second = BuildOpenClProgramCached(*device, &cache, kSource, options);
  ASSERT_TRUE(second.program);
  EXPECT_TRUE(second.fromCache);
  std::string error;
  EXPECT_TRUE(platform::OpenClPipeline::Make(second.program, device->id(), "scale_by_two", &error)) << error;

  struct Damage {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> flipped = whole;
  flipped[whole.size() / 2] ^= 0x10;
  std::vector<std::uint8_t> bad_magic = whole;
  bad_magic[0] = 'X';
  for (const Damage& damage : {Damage{"truncated", std::vector<std::uint8_t>(whole.begin(), whole.begin() + whole.size() / 2)},
                               Damage{"bit flipped", flipped}, Damage{"bad magic", bad_magic},
                               Damage{"header only", std::vector<std::uint8_t>(whole.begin(), whole.begin() + 80)}}) {
    SCOPED_TRACE(damage.name);
    WriteFile(entry, damage.bytes);
    OpenClCachedBuild rebuilt = BuildOpenClProgramCached(*device, &cache, kSource, options);
    ASSERT_TRUE(rebuilt.program);
    EXPECT_FALSE(rebuilt.fromCache);
    EXPECT_TRUE(cache.Load(OpenClBinaryCache::Key(kSource, options, device->info())));
  }

  // Another source or options is another entry; no cache builds from source.
  EXPECT_NE(OpenClBinaryCache::Key(kSource, options + " -DX", device->info()),
            OpenClBinaryCache::Key(kSource, options, device->info()));
  OpenClCachedBuild uncached = BuildOpenClProgramCached(*device, nullptr, kSource, options);
  EXPECT_TRUE(uncached.program);
  EXPECT_FALSE(uncached.fromCache);
  OpenClCachedBuild broken = BuildOpenClProgramCached(*device, &cache, "__kernel void k( {", options);
  EXPECT_FALSE(broken.program);
  EXPECT_FALSE(broken.log.empty());
}

TEST(OpenClBinaryCache, AnEntryOnlyLoadsUnderItsOwnKey) {
  testing::TemporaryFolder folder("vell-clbin");
  const OpenClBinaryCache cache(folder.path());
  ASSERT_TRUE(cache.Store(KeyOf(1), Bytes(100, 1)));
  EXPECT_EQ(cache.Load(KeyOf(1)), Bytes(100, 1));
  fs::copy_file(cache.EntryPath(KeyOf(1)), cache.EntryPath(KeyOf(2)));
  EXPECT_FALSE(cache.Load(KeyOf(2)));
  EXPECT_FALSE(cache.Load("not a key"));
  EXPECT_FALSE(cache.Store(KeyOf(3), {}));
}

TEST(OpenClBinaryCache, TheFolderKeepsUnderItsCapDroppingTheLeastRecentlyUsed) {
  testing::TemporaryFolder folder("vell-clbin");
  const OpenClBinaryCache cache(folder.path(), 3 * (1000 + 80));
  const auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(cache.Store(KeyOf(i), Bytes(1000, static_cast<std::uint8_t>(i))));
    fs::last_write_time(cache.EntryPath(KeyOf(i)), now - std::chrono::hours(10 - i));
  }
  ASSERT_TRUE(cache.Load(KeyOf(1)));  // now the most recently used
  ASSERT_TRUE(cache.Store(KeyOf(4), Bytes(1000, 4)));
  EXPECT_TRUE(cache.Load(KeyOf(1)));
  EXPECT_FALSE(fs::exists(cache.EntryPath(KeyOf(2))));
  EXPECT_TRUE(cache.Load(KeyOf(3)));
  EXPECT_TRUE(cache.Load(KeyOf(4)));
  // A binary larger than the cap is not kept at all.
  EXPECT_FALSE(cache.Store(KeyOf(5), Bytes(4000, 5)));
}

TEST(OpenClBinaryCache, TheDefaultFolderFollowsTheCacheHome) {
  {
    testing::ScopedEnvironmentVariable xdg("XDG_CACHE_HOME", "/var/tmp/xdg");
    EXPECT_EQ(OpenClBinaryCache::DefaultFolder(), fs::path("/var/tmp/xdg/kestrine-ridadidi/opencl-binaries"));
  }
  testing::ScopedEnvironmentVariable relative("XDG_CACHE_HOME", "relative/cache");
  testing::ScopedEnvironmentVariable home("HOME", "/home/tester");
  EXPECT_EQ(OpenClBinaryCache::DefaultFolder(), fs::path("/home/tester/.cache/kestrine-ridadidi/opencl-binaries"));
  testing::ScopedEnvironmentVariable no_home("HOME", nullptr);
  EXPECT_TRUE(OpenClBinaryCache::DefaultFolder().empty());
}

TEST(OpenClBinaryCacheKill, AWriteKilledAtAnyStepLeavesAWholeEntryOrNone) {
  const std::vector<std::uint8_t> old_binary = Bytes(3000, 7);
  const std::vector<std::uint8_t> new_binary = Bytes(5000, 9);
  for (const bool had_entry : {false, true}) {
    SCOPED_TRACE(had_entry ? "replacing an entry" : "first entry");
    int total = -1;
    for (int kill_at = 1; kill_at < 200; ++kill_at) {
      testing::TemporaryFolder folder("vell-clbin-kill");
      const OpenClBinaryCache cache(folder / "binaries");
      if (had_entry) {
        ASSERT_TRUE(cache.Store(KeyOf(1), old_binary));
      }
      const int result = testing::RunKilledAtSeamCall(kill_at, [&] { return cache.Store(KeyOf(1), new_binary); });
      ASSERT_GE(result, 0) << "kill at " << kill_at;
      const std::optional<std::vector<std::uint8_t>> found = cache.Load(KeyOf(1));
      if (result > 0) {
        EXPECT_EQ(found, new_binary);
        total = result;
        break;
      }
      // Killed: the old entry stays whole until the new one is whole.
      if (found) {
        EXPECT_TRUE(*found == new_binary || (had_entry && *found == old_binary)) << "kill at " << kill_at;
      } else {
        EXPECT_FALSE(had_entry) << "the old entry vanished, kill at " << kill_at;
      }
      // The next write after a crash succeeds.
      ASSERT_TRUE(cache.Store(KeyOf(1), new_binary));
      EXPECT_EQ(cache.Load(KeyOf(1)), new_binary);
    }
    EXPECT_GT(total, 1) << "the write never ran to its end";
  }
}

}  // namespace
}  // namespace vell
