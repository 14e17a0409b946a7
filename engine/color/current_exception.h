// Classifying and describing the exception a catch handler is holding, for
// the catch-all handlers at worker boundaries.
#pragma once

#include <string>

namespace vell {

// Exception classes returned by ClassifyCurrentException. Callers treat
// kOutOfMemory and kImageLibraryOutOfMemory as running out of memory.
enum CurrentExceptionClass : int {
  kNonStandardException = 0,
  kStandardException = 1,
  kOutOfMemory = 2,               // std::bad_alloc
  kImageLibraryError = 3,         // cv::Exception
  kImageLibraryOutOfMemory = 4,   // cv::Exception with OpenCV's out-of-memory code
};

// Call inside a catch handler. Returns 4 for a cv::Exception whose code is
// OpenCV's out-of-memory status (-4), 3 for any other cv::Exception, 2 for
// std::bad_alloc, 1 for any other std::exception and 0 for anything else
// (also when no exception is being handled).
int ClassifyCurrentException();

// Call inside a catch handler: the what() text of a std::exception, else
// "unknown exception".
std::string CurrentExceptionMessage();

}  // namespace vell
