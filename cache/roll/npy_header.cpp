#include "cache/roll/npy_header.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "cache/roll/roll_cache_reasons.h"

namespace vell {
namespace {

void SetError(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
}

// Decimal string-to-integer: leading white space, optional sign, digits up
// to the first non-digit. False without a leading number or outside int32.
bool ParseLeadingInt(std::string_view text, int* out) {
  const std::string copy(text);
  const char* start = copy.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(start, &end, 10);
  if (end == start || errno == ERANGE || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

std::string BuildNpyHeaderText(std::int64_t rows, std::int64_t cols) {
  std::string text = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                     std::to_string(cols) + ", 3), }";
  while ((text.size() + 1) % 16 != 6) text.push_back(' ');
  text.push_back('\n');
  return text;
}

std::string BuildNpyPreamble(std::size_t header_length) {
  std::string preamble("\x93NUMPY\x01\x00", 8);
  preamble.push_back(static_cast<char>(header_length & 0xFF));
  preamble.push_back(static_cast<char>((header_length >> 8) & 0xFF));
  return preamble;
}

bool ParseNpyHeaderText(std::string_view header, int* rows, int* cols, std::string* error) {
  if (header.find("'descr': '<f4'") == std::string_view::npos &&
      header.find("\"descr\": \"<f4\"") == std::string_view::npos) {
    SetError(error, roll_reason::kAnalysisNpyDtypeMismatch);
    return false;
  }
  if (header.find("'fortran_order': False") == std::string_view::npos &&
      header.find("\"fortran_order\": false") == std::string_view::npos &&
      header.find("\"fortran_order\": False") == std::string_view::npos) {
    SetError(error, roll_reason::kAnalysisNpyFortranOrderUnsupported);
    return false;
  }
  std::size_t mark = header.find("'shape':");
  if (mark == std::string_view::npos) mark = header.find("\"shape\":");
  if (mark == std::string_view::npos) {
    SetError(error, roll_reason::kAnalysisNpyShapeMissing);
    return false;
  }
  const std::size_t open = header.find('(', mark);
  const std::size_t first = open == std::string_view::npos ? open : header.find(',', open + 1);
  const std::size_t second = first == std::string_view::npos ? first : header.find(',', first + 1);
  if (second == std::string_view::npos) {
    SetError(error, roll_reason::kAnalysisNpyShapeInvalid);
    return false;
  }
  int r = 0;
  int c = 0;
  int channels = 0;
  if (!ParseLeadingInt(header.substr(open + 1, first - open - 1), &r) ||
      !ParseLeadingInt(header.substr(first + 1, second - first - 1), &c) ||
      !ParseLeadingInt(header.substr(second + 1), &channels)) {
    SetError(error, roll_reason::kAnalysisNpyShapeParseFailed);
    return false;
  }
  if (r <= 0 || c <= 0 || channels != 3) {
    SetError(error, roll_reason::kAnalysisNpyShapeMismatch);
    return false;
  }
  if (rows != nullptr) *rows = r;
  if (cols != nullptr) *cols = c;
  return true;
}

}  // namespace vell
