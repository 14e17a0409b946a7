#include "engine/color/current_exception.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vell {
namespace {

TEST(CurrentException, ClassifiesAndDescribesWhatTheHandlerHolds) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    int expected_class;
    std::string expected_message;
  };
  const std::vector<Case> cases = {
      {"OpenCV out of memory", [] { throw cv::Exception(cv::Error::StsNoMem, "no memory", "f", "file", 1); },
       kImageLibraryOutOfMemory, ""},
      {"other OpenCV error", [] { throw cv::Exception(cv::Error::StsBadArg, "bad arg", "f", "file", 1); },
       kImageLibraryError, ""},
      {"bad_alloc", [] { throw std::bad_alloc(); }, kOutOfMemory, std::bad_alloc().what()},
      {"runtime_error", [] { throw std::runtime_error("decode failed"); }, kStandardException, "decode failed"},
      {"integer", [] { throw 7; }, kNonStandardException, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.thrower();
      FAIL() << "did not throw";
    } catch (...) {
      EXPECT_EQ(ClassifyCurrentException(), c.expected_class);
      const std::string message = CurrentExceptionMessage();
      if (!c.expected_message.empty()) {
        EXPECT_EQ(message, c.expected_message);
      }
      // Classifying does not consume the exception: it can be rethrown.
      EXPECT_ANY_THROW(throw);
    }
  }
}

TEST(CurrentException, OpenCvMessageIsItsWhatText) {
  try {
    throw cv::Exception(cv::Error::StsNoMem, "no memory", "Allocate", "alloc.cpp", 12);
  } catch (...) {
    const std::string message = CurrentExceptionMessage();
    EXPECT_NE(message.find("no memory"), std::string::npos) << message;
  }
}

TEST(CurrentException, OutsideAHandlerIsNotAnError) {
  EXPECT_EQ(ClassifyCurrentException(), kNonStandardException);
  EXPECT_EQ(CurrentExceptionMessage(), "unknown exception");
}

}  // namespace
}  // namespace vell
