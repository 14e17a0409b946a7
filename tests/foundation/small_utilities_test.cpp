#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/files/byte_append.h"
#include "foundation/hashing/keyed_product_cache.h"
#include "foundation/text_format.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

TEST(AppendU32Le, AppendsLeastSignificantByteFirstAfterExistingBytes) {
  std::vector<std::uint8_t> bytes{0xaa};
  AppendU32Le(bytes, 0x01020304u);
  AppendU32Le(bytes, 0xffffffffu);
  const std::vector<std::uint8_t> expected{0xaa, 0x04, 0x03, 0x02, 0x01, 0xff, 0xff, 0xff, 0xff};
  EXPECT_EQ(bytes, expected);
}

TEST(FormatWholeNumber, MatchesCFormattingWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {2.5, "2"},  // ties go to even
      {3.5, "4"},
      {-2.5, "-2"},
      {0.5, "0"},
      {1e20, "100000000000000000000"},
      {-0.4, "-0"},
      {0.0, "0"},
      {1234.49, "1234"},
      {4096.0, "4096"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatWholeNumber(c.value), c.text) << c.value;
}

// Switches LC_NUMERIC to German, whose decimal mark is a comma: the system's
// generated locale when there is one, else one compiled here from the
// locale sources (the "locales" package) into a private folder. Restores the
// previous locale on destruction.
class CommaDecimalLocale {
 public:
  CommaDecimalLocale() {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    saved_ = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) return;
    const std::string command = "localedef -i de_DE -f UTF-8 " + (folder_.path() / "de_DE.UTF-8").string() +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    locpath_.emplace("LOCPATH", folder_.path().c_str());
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  ~CommaDecimalLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  CommaDecimalLocale(const CommaDecimalLocale&) = delete;
  CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

 private:
  std::string saved_;
  testing::TemporaryFolder folder_{"vell-locale"};
  std::optional<testing::ScopedEnvironmentVariable> locpath_;
};

TEST(FormatWholeNumber, IgnoresACommaDecimalProcessLocale) {
  const CommaDecimalLocale german;
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the comma-decimal locale is not in effect";
  EXPECT_EQ(FormatWholeNumber(1234567.0), "1234567");
  EXPECT_EQ(FormatWholeNumber(2.5), "2");
}

TEST(LengthPrefixed, CountsBytesNotSeparators) {
  EXPECT_EQ(LengthPrefixed("abc"), "3:abc");
  EXPECT_EQ(LengthPrefixed(""), "0:");
  EXPECT_EQ(LengthPrefixed("a|b=c:d"), "7:a|b=c:d");
  EXPECT_EQ(LengthPrefixed(std::string("x\0y", 3)), std::string("3:x\0y", 5));
  EXPECT_EQ(LengthPrefixed(std::string(12, 'z')), "12:" + std::string(12, 'z'));
}

TEST(QuoteString, AddsQuotesAndEscapesNothing) {
  EXPECT_EQ(QuoteString(""), "\"\"");
  EXPECT_EQ(QuoteString("frame 01.tif"), "\"frame 01.tif\"");
  EXPECT_EQ(QuoteString("a\"b\\c"), "\"a\"b\\c\"");
}

struct Product {
  int value = 0;
};
using ProductCache = KeyedProductCache<Product>;

TEST(KeyedProductCache, ResetOnEmptyCacheStillAdvancesGeneration) {
  ProductCache cache;
  const auto sizes = cache.ResetAll(true);
  EXPECT_EQ(sizes.pending, 0u);
  EXPECT_EQ(sizes.entries, 0u);
  EXPECT_EQ(cache.generation, 1u);
}

TEST(KeyedProductCache, ResetDropsEverythingAndReportsWhatItHeld) {
  ProductCache cache;
  auto held = std::make_shared<Product>();
  std::weak_ptr<Product> watch = held;
  cache.pending.push_back({"a", std::make_shared<Product>(), held});
  cache.pending.push_back({"b", nullptr, nullptr});
  cache.keys = {"a", "b", "c"};
  cache.entries["c"] = std::make_shared<Product>();
  held.reset();

  const auto sizes = cache.ResetAll(false);
  EXPECT_EQ(sizes.pending, 2u);
  EXPECT_EQ(sizes.entries, 1u);
  EXPECT_TRUE(cache.pending.empty());
  EXPECT_TRUE(cache.keys.empty());
  EXPECT_TRUE(cache.entries.empty());
  EXPECT_TRUE(watch.expired()) << "the cache kept a reference to a dropped product";
  EXPECT_EQ(cache.generation, 1u);
}

TEST(KeyedProductCache, WakingResetReleasesAWaiterThatSeesTheGenerationChange) {
  ProductCache cache;
  std::atomic<bool> waiting{false};
  std::atomic<bool> sawReset{false};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(cache.mutex);
    const std::uint64_t start = cache.generation;
    waiting = true;
    // A long timeout: only the reset's notify_all ends this wait promptly.
    cache.wake.wait_for(lock, std::chrono::seconds(20), [&] { return cache.generation != start; });
    sawReset = cache.generation != start;
  });
  while (!waiting) std::this_thread::yield();
  // The waiter holds the mutex until it sleeps, so this reset comes after.
  cache.ResetAll(true);
  waiter.join();
  EXPECT_TRUE(sawReset);
}

}  // namespace
}  // namespace vell
