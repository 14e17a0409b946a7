#include "engine/color/current_exception.h"

#include <exception>
#include <new>

#include <opencv2/core.hpp>

namespace vell {

int ClassifyCurrentException() {
  if (!std::current_exception()) return kNonStandardException;
  try {
    throw;
  } catch (const cv::Exception& e) {
    return e.code == cv::Error::StsNoMem ? kImageLibraryOutOfMemory : kImageLibraryError;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::exception&) {
    return kStandardException;
  } catch (...) {
    return kNonStandardException;
  }
}

std::string CurrentExceptionMessage() {
  if (!std::current_exception()) return "unknown exception";
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace vell
