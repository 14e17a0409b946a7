// The NumPy .npy subset of the roll cache: version 1.0, little-endian
// float32, C order, shape (rows, columns, 3). The writer pads the header so
// that the payload starts on a 16-byte boundary; the reader does not
// evaluate the header as a literal but looks for exact pieces of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::size_t kNpyPreambleBytes = 10;
inline constexpr std::size_t kNpyHeaderMaxBytes = 65535;

// "{'descr': '<f4', 'fortran_order': False, 'shape': (R, C, 3), }" padded
// with spaces and ended by a line feed so that its length is 6 modulo 16.
std::string BuildNpyHeaderText(std::int64_t rows, std::int64_t cols);

// The magic "\x93NUMPY", version 1.0 and the header length, low byte first.
std::string BuildNpyPreamble(std::size_t header_length);

// Checks the header text; on success rows and columns are positive and the
// channels are 3. Texts: "analysis npy dtype mismatch", "analysis npy
// fortran order unsupported", "analysis npy shape missing", "analysis npy
// shape invalid", "analysis npy shape parse failed", "analysis npy shape
// mismatch".
bool ParseNpyHeaderText(std::string_view header, int* rows, int* cols, std::string* error = nullptr);

}  // namespace vell
