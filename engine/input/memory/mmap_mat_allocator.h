// The memory-mapped cv::MatAllocator for large images: each buffer is an
// anonymous private read-write mapping of its byte size rounded up to whole
// pages, returned to the system when the matrix releases it. Buffers start
// on a page boundary, so a GPU backend can alias them without a copy.
//
// Buffers of 2 MiB and more start on a huge-page boundary, are advised as
// huge pages and are populated in one system call instead of being faulted
// in page by page on first touch, which dominates the cost of a fresh
// 24-megapixel float image on some systems. The mapping is still exactly the
// page-rounded size: a 1000 x 1000 CV_32FC3 image maps 12,001,280 bytes with
// 4 KiB pages and records 12,000,000.
//
// Memory the caller supplies is wrapped, never unmapped. A size of 0 or
// below, a byte count that overflows, or a failed mapping gives no buffer;
// OpenCV then takes its standard allocator for that matrix. Callers install
// the allocator per matrix (it is not OpenCV's default). It holds no state:
// one instance serves every thread.
#pragma once

namespace cv {
class MatAllocator;
}

namespace vell {

// The process-wide instance.
cv::MatAllocator* GetMmapMatAllocator();

}  // namespace vell
