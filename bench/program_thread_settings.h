// Benchmarks measure the speed the program gets: before any benchmark runs,
// OpenCV is set to one thread, as the application does at start-up, so the
// program's own parallel helpers are the only ones that spread work.
#pragma once

#include <opencv2/core.hpp>

namespace vell::bench {

inline const bool kProgramThreadSettings = [] {
  cv::setNumThreads(1);
  return true;
}();

}  // namespace vell::bench
