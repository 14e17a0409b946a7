// Runs a fuzz target's entry point without libFuzzer, so the regular build
// compiles every target and the test run feeds each one its seed inputs.
// Every file named on the command line (or found in a named folder) is fed
// whole, then cut short at a few lengths, then with single bytes changed at
// spread-out places: cheap, deterministic variations that reach the readers'
// truncation and bad-field paths. A crash or a sanitizer report fails the
// run; returning normally is a pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Feed(const std::vector<std::uint8_t>& bytes) {
  // A copy sized exactly to the input, so an overread past it is caught by
  // the address sanitizer where it runs.
  std::vector<std::uint8_t> copy(bytes);
  LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
}

int FeedVariations(const std::vector<std::uint8_t>& bytes) {
  int runs = 0;
  Feed(bytes);
  ++runs;
  const std::size_t n = bytes.size();
  for (const std::size_t cut : {n / 2, n / 4, n * 3 / 4, n > 0 ? n - 1 : 0, std::min<std::size_t>(n, 16)}) {
    if (cut >= n) continue;
    Feed(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
    ++runs;
  }
  constexpr int kFlips = 24;
  for (int i = 0; n > 0 && i < kFlips; ++i) {
    std::vector<std::uint8_t> changed(bytes);
    const std::size_t at = (n * static_cast<std::size_t>(i)) / kFlips;
    changed[at] = static_cast<std::uint8_t>(i % 2 == 0 ? changed[at] ^ 0xFFu : 0xFFu);
    Feed(changed);
    ++runs;
  }
  return runs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (std::filesystem::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "replay: no such input %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());
  int runs = 0;
  Feed({});
  ++runs;
  for (const auto& file : files) runs += FeedVariations(ReadWhole(file));
  std::printf("replay: %zu inputs, %d runs\n", files.size(), runs);
  return 0;
}
