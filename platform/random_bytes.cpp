#include "platform/random_bytes.h"

#include <stdlib.h>

namespace vell::platform {

void FillRandomBytes(void* buffer, std::size_t length) {
  if (buffer == nullptr || length == 0) return;
  ::arc4random_buf(buffer, length);
}

}  // namespace vell::platform
