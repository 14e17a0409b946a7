// kestrine-raw-probe: opens and identifies one camera RAW file with LibRaw
// and says by its exit status whether that went well. The program runs it
// in a short-lived child before it opens a file it has not met yet, so that
// a file on which the library crashes ends this process, not the program.
//
// Exit status: 0 opened, 10 refused by LibRaw, 64 wrong usage. Anything
// else (a signal, a sanitizer's report) means the open is not safe.
#include <libraw/libraw.h>
#include <sys/resource.h>

#include <memory>

int main(int argc, char** argv) {
  constexpr int kOpened = 0;
  constexpr int kRefused = 10;
  constexpr int kUsage = 64;
  if (argc != 2) return kUsage;
  // A crash here is an expected answer: no core file, no time spent on one.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  const auto raw = std::make_unique<LibRaw>(0);
  return raw->open_file(argv[1]) == LIBRAW_SUCCESS ? kOpened : kRefused;
}
