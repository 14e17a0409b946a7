#pragma once

#include <string>
#include <string_view>

namespace vell::test {

// The path of a file under tests/data of the source tree the tests were
// built from.
std::string TestDataPath(std::string_view relative);

}  // namespace vell::test
