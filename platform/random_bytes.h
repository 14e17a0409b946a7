// Unpredictable bytes for entry names, from the C library's ChaCha20 source
// seeded by the kernel.
#pragma once

#include <cstddef>

namespace vell::platform {

void FillRandomBytes(void* buffer, std::size_t length);

}  // namespace vell::platform
