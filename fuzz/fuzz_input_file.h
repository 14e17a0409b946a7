// Writes a fuzz input to a per-process scratch file with the extension the
// reader routes on.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace vell::fuzz {

inline std::string WriteInput(const std::uint8_t* data, std::size_t size, const char* extension) {
  std::string path = "/tmp/vell-fuzz-";
  path.append(std::to_string(::getpid())).append(extension);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
  return path;
}

}  // namespace vell::fuzz
