// libpng and libjpeg decoding with every error and every warning turned
// into a failed call: each step runs behind its own jump point, so no C++
// object is ever skipped by a long jump.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <jpeglib.h>
#include <png.h>

namespace vell {

// libpng read state; the file and the libpng structs are freed together.
class PngReadGuard {
 public:
  PngReadGuard() = default;
  ~PngReadGuard();
  PngReadGuard(const PngReadGuard&) = delete;
  PngReadGuard& operator=(const PngReadGuard&) = delete;

  // Opens the file and reads the header with the program's limits.
  bool Open(const char* path, std::uint32_t maxChunkBytes);
  // The same over an open stream, which the guard then owns (may be null).
  bool OpenStream(std::FILE* file, std::uint32_t maxChunkBytes);
  bool ReadUpdateInfo();
  bool ReadRow(std::uint8_t* row);
  bool ReadImage(std::uint8_t** rows);
  bool ReadEnd();

  png_structp png = nullptr;
  png_infop info = nullptr;

 private:
  std::FILE* file_ = nullptr;
};

// libjpeg decompression state with a 48 MiB memory cap.
class JpegReadGuard {
 public:
  JpegReadGuard();
  ~JpegReadGuard();
  JpegReadGuard(const JpegReadGuard&) = delete;
  JpegReadGuard& operator=(const JpegReadGuard&) = delete;

  bool Open(const char* path);
  // The same over an open stream, which the guard then owns (may be null).
  bool OpenStream(std::FILE* file);
  bool ReadHeader();
  bool Start();
  bool ReadScanline(std::uint8_t* row);
  bool Finish();

  jpeg_decompress_struct cinfo{};

  struct ErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
  };

 private:
  ErrorManager error_{};
  std::FILE* file_ = nullptr;
  bool created_ = false;
};

}  // namespace vell
