// Project revision storage: record bytes to the decoder, a whole fuzzed
// bundle to the chain walk (the files named so that the walk can follow
// them), and texts to the display-name scan.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files/anchored_path_walk.h"
#include "foundation/hashing/sha256.h"
#include "project/project_display_name.h"
#include "project/revision_chain_reader.h"
#include "project/revision_record.h"

namespace {

namespace fs = std::filesystem;

const fs::path& BundleFolder() {
  static const fs::path folder = fs::temp_directory_path() / ("vell-fuzz-bundle-" + std::to_string(::getpid()));
  return folder;
}

// Splits the input into record files: each is a 16-bit big-endian length
// followed by that many bytes. The first becomes "project.ktpr"; each next
// one is named after the hash in the last 32 bytes of the one before it.
void WriteBundle(const std::uint8_t* data, std::size_t size) {
  std::error_code ignored;
  fs::remove_all(BundleFolder(), ignored);
  fs::create_directories(BundleFolder(), ignored);
  std::string parent;
  std::size_t at = 0;
  for (int file = 0; file < 8 && at + 2 <= size; ++file) {
    const std::size_t length = std::min<std::size_t>((std::size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    at += 2;
    std::ofstream out(BundleFolder() / vell::RevisionFileName(parent), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
    if (length >= 32) {
      vell::Sha256Digest tail{};
      std::copy(data + at + length - 32, data + at + length, tail.begin());
      parent = vell::Sha256DigestHex(tail);
    } else {
      parent = std::string(64, 'f');
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  ParsedRevisionRecord record;
  if (DecodeRevisionRecord(data, size, &record)) {
    std::vector<std::uint8_t> again;
    if (!EncodeRevisionRecord(record.parentHash, record.payload, record.format, &again) ||
        again != std::vector<std::uint8_t>(data, data + size)) {
      __builtin_trap();  // an accepted record must encode back to its own bytes
    }
  }

  std::string name;
  ScanProjectDisplayName(std::string_view(reinterpret_cast<const char*>(data), size), &name);

  WriteBundle(data, size);
  auto anchor = OpenAnchoredDirectory(BundleFolder(), false, nullptr, nullptr);
  ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
  ReadProjectRevisions(anchor, 2, 300);
  ReadProjectDisplayName(BundleFolder(), &name);
  return 0;
}
