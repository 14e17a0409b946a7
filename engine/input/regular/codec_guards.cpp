#include "engine/input/regular/codec_guards.h"

namespace vell {

namespace {

constexpr png_uint_32 kPngMaxDimension = 65535;
constexpr long kJpegMemoryLimit = 48L * 1024 * 1024;

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// A warning (a CRC or chunk complaint) aborts the decode like an error.
void PngWarning(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void JpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegReadGuard::ErrorManager*>(cinfo->err);
  std::longjmp(error->jump, 1);
}

// Warnings (corrupt data) are fatal; informational messages are ignored.
void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) JpegErrorExit(cinfo);
}

}  // namespace

PngReadGuard::~PngReadGuard() {
  if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (file_) std::fclose(file_);
}

bool PngReadGuard::Open(const char* path, std::uint32_t maxChunkBytes) {
  return OpenStream(std::fopen(path, "rb"), maxChunkBytes);
}

bool PngReadGuard::OpenStream(std::FILE* file, std::uint32_t maxChunkBytes) {
  file_ = file;
  if (!file_) return false;
  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  info = png_create_info_struct(png);
  if (!info) return false;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_user_limits(png, kPngMaxDimension, kPngMaxDimension);
  png_set_chunk_cache_max(png, 16);
  png_set_chunk_malloc_max(png, maxChunkBytes);
  png_init_io(png, file_);
  png_read_info(png, info);
  return true;
}

bool PngReadGuard::ReadUpdateInfo() {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_update_info(png, info);
  return true;
}

bool PngReadGuard::ReadRow(std::uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, row, nullptr);
  return true;
}

bool PngReadGuard::ReadImage(std::uint8_t** rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

bool PngReadGuard::ReadEnd() {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_end(png, nullptr);
  return true;
}

JpegReadGuard::JpegReadGuard() {
  cinfo.err = jpeg_std_error(&error_.mgr);
  error_.mgr.error_exit = JpegErrorExit;
  error_.mgr.emit_message = JpegEmitMessage;
}

JpegReadGuard::~JpegReadGuard() {
  if (created_) jpeg_destroy_decompress(&cinfo);
  if (file_) std::fclose(file_);
}

bool JpegReadGuard::Open(const char* path) { return OpenStream(std::fopen(path, "rb")); }

bool JpegReadGuard::OpenStream(std::FILE* file) {
  file_ = file;
  if (!file_) return false;
  if (setjmp(error_.jump)) return false;
  jpeg_create_decompress(&cinfo);
  created_ = true;
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  jpeg_stdio_src(&cinfo, file_);
  return true;
}

bool JpegReadGuard::ReadHeader() {
  if (setjmp(error_.jump)) return false;
  return jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK;
}

bool JpegReadGuard::Start() {
  if (setjmp(error_.jump)) return false;
  cinfo.mem->max_memory_to_use = kJpegMemoryLimit;
  return jpeg_start_decompress(&cinfo) == TRUE;
}

bool JpegReadGuard::ReadScanline(std::uint8_t* row) {
  if (setjmp(error_.jump)) return false;
  JSAMPROW rows[1] = {row};
  return jpeg_read_scanlines(&cinfo, rows, 1) == 1;
}

bool JpegReadGuard::Finish() {
  if (setjmp(error_.jump)) return false;
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace vell
