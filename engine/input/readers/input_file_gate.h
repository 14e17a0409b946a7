// The check every input file passes before a decoder library sees its path.
// Libraries open files with a plain blocking open(): a FIFO behind an image
// name would hang them for ever, a directory or a device would be read as
// garbage. The gate opens the path itself without blocking, asks the open
// descriptor what it is and hands back a reason for anything that is not a
// non-empty regular file. Symbolic links are followed: a roll folder may
// list links to regular files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vell {

// Owns one open file descriptor and closes it when it goes.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd) : fd_(fd) {}
  ~OwnedDescriptor();
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over; this object then owns nothing.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct InputFileCheck {
  bool ok = false;
  // Empty when ok; otherwise one of "input_missing", "input_link_loop",
  // "input_unreadable", "input_is_directory", "input_not_regular_file" or
  // "empty_input".
  std::string reason;
  // What the system said: the errno name, or the kind of special file.
  std::string detail;
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNanoseconds = 0;
};

InputFileCheck CheckInputFile(const std::filesystem::path& path);

// The reason an open service reports for a refused check: its own generic
// `openFailed` for a missing or unreadable file and "empty_input" for an
// empty one, as those services always have; the gate's own reason for what
// they never met (directories, special files, link loops).
std::string OpenServiceReason(const InputFileCheck& check, const char* openFailed);

// The same check, keeping the descriptor: an open, blocking, close-on-exec
// read descriptor of the checked file that the caller owns, or -1 with the
// reason in `check`. Libraries that take a descriptor read exactly the file
// the gate looked at.
int OpenCheckedInputFile(const std::filesystem::path& path, InputFileCheck& check);

}  // namespace vell
