// A cv::MatAllocator for large, short-lived full-frame images and scratch
// buffers (2 MiB and more): the pages are mapped on huge-page boundaries,
// advised as huge pages and populated in one system call instead of being
// faulted in one by one on first touch, which dominates the cost of a
// 24-megapixel float image on some systems. Small requests go to OpenCV's
// standard allocator.
#pragma once

namespace cv {
class MatAllocator;
}

namespace vell {

// The process-wide instance.
cv::MatAllocator* PopulatedMatAllocator();

}  // namespace vell
