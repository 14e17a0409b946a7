#include "engine/input/memory/mmap_mat_allocator.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <sys/mman.h>
#include <unistd.h>

namespace vell {
namespace {

constexpr std::size_t kPage = 4096;

// Whether the page at `address` is mapped, and whether it is resident.
bool Mapped(const void* address) {
  unsigned char resident = 0;
  return mincore(const_cast<void*>(address), kPage, &resident) == 0;
}

std::size_t ResidentPages(const void* address, std::size_t bytes) {
  std::vector<unsigned char> resident((bytes + kPage - 1) / kPage);
  if (mincore(const_cast<void*>(address), bytes, resident.data()) != 0) return 0;
  std::size_t count = 0;
  for (unsigned char r : resident) count += r & 1;
  return count;
}

TEST(MmapMatAllocator, AFullFrameIsOnePopulatedHugePageAlignedMappingOfWholePages) {
  ASSERT_EQ(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), kPage) << "the figures below assume 4 KiB pages";
  cv::Mat image;
  image.allocator = GetMmapMatAllocator();
  image.create(1000, 1000, CV_32FC3);
  ASSERT_NE(image.u, nullptr);
  EXPECT_EQ(image.u->currAllocator, GetMmapMatAllocator());
  EXPECT_EQ(image.u->size, 12000000u);
  EXPECT_EQ(image.step[0], 12000u);
  EXPECT_EQ(image.step[1], 12u);
  const auto address = reinterpret_cast<std::uintptr_t>(image.data);
  EXPECT_EQ(image.data, image.u->origdata);
  EXPECT_EQ(address % (std::size_t{2} << 20), 0u);
  // 12,001,280 bytes (2930 pages), every one resident before first touch.
  constexpr std::size_t kMapped = 12001280;
  EXPECT_EQ(ResidentPages(image.data, kMapped), kMapped / kPage);
  EXPECT_TRUE(Mapped(image.data + kMapped - kPage));
  EXPECT_FALSE(Mapped(image.data + kMapped));  // the huge-page room was trimmed
  image.setTo(cv::Scalar::all(1.0));
  uchar* data = image.data;
  image.release();
  EXPECT_FALSE(Mapped(data));
}

TEST(MmapMatAllocator, SmallImagesAreMappedOnAPageToo) {
  cv::Mat image;
  image.allocator = GetMmapMatAllocator();
  image.create(10, 10, CV_8UC3);
  ASSERT_NE(image.u, nullptr);
  EXPECT_EQ(image.u->currAllocator, GetMmapMatAllocator());
  EXPECT_EQ(image.u->size, 300u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(image.data) % kPage, 0u);
  image.setTo(cv::Scalar::all(7));
  EXPECT_EQ(image.at<cv::Vec3b>(9, 9)[2], 7);
}

TEST(MmapMatAllocator, SizesThatGiveNoBufferAreRefused) {
  const cv::MatAllocator* allocator = GetMmapMatAllocator();
  const struct {
    const char* name;
    std::vector<int> sizes;
    int type;
  } cases[] = {
      {"zero rows", {0, 5}, CV_32FC3},
      {"negative columns", {5, -1}, CV_32FC3},
      {"64-bit overflow", {INT_MAX, INT_MAX, INT_MAX}, CV_64FC4},
  };
  for (const auto& c : cases) {
    std::size_t step[3] = {};
    EXPECT_EQ(allocator->allocate(static_cast<int>(c.sizes.size()), c.sizes.data(), c.type, nullptr, step,
                                  cv::ACCESS_RW, cv::USAGE_DEFAULT),
              nullptr)
        << c.name;
  }
  EXPECT_EQ(allocator->allocate(0, nullptr, CV_8UC1, nullptr, nullptr, cv::ACCESS_RW, cv::USAGE_DEFAULT), nullptr);
  // OpenCV falls back to its own allocator for such a request.
  cv::Mat fallback;
  fallback.allocator = GetMmapMatAllocator();
  fallback.create(0, 5, CV_32FC3);
  EXPECT_TRUE(fallback.empty());
  EXPECT_FALSE(allocator->allocate(nullptr, cv::ACCESS_RW, cv::USAGE_DEFAULT));
}

TEST(MmapMatAllocator, CallerMemoryIsWrappedAndNeverUnmapped) {
  const cv::MatAllocator* allocator = GetMmapMatAllocator();
  // A page-aligned mapping of the test's own, so an unmap would show.
  const std::size_t bytes = 4 * kPage;
  void* own = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(own, MAP_FAILED);
  const int sizes[2] = {64, 64};
  std::size_t step[2] = {};
  cv::UMatData* u = allocator->allocate(2, sizes, CV_32FC1, own, step, cv::ACCESS_RW, cv::USAGE_DEFAULT);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->data, own);
  EXPECT_EQ(u->size, bytes);
  EXPECT_NE(u->flags & cv::UMatData::USER_ALLOCATED, 0);
  EXPECT_EQ(step[1], 4u);
  EXPECT_EQ(step[0], 256u);
  allocator->deallocate(u);
  EXPECT_TRUE(Mapped(own));
  static_cast<float*>(own)[100] = 3.0f;
  EXPECT_EQ(static_cast<float*>(own)[100], 3.0f);
  munmap(own, bytes);
}

}  // namespace
}  // namespace vell
