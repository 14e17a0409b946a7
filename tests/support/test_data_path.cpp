#include "tests/support/test_data_path.h"

namespace vell::test {

std::string TestDataPath(std::string_view relative) {
  std::string path(VELL_TEST_DATA_DIR);
  path += '/';
  path += relative;
  return path;
}

}  // namespace vell::test
