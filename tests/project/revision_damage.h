// Ways a revision record file can be found damaged, applied in place to a
// record written by a test. Apart from the flipped byte every change keeps
// the trailing hash valid, so the record fails only for the damage named.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/synthetic_revision_chain.h"

namespace vell::testing {

enum class RecordDamage { kFlippedByte, kLengthPlusOne, kLengthMinusOne, kZeroParent, kForeignParent, kEmptyFile };

struct NamedDamage {
  const char* name;
  RecordDamage damage;
};

inline const std::vector<NamedDamage>& AllRecordDamages() {
  static const std::vector<NamedDamage> all = {
      {"flipped byte", RecordDamage::kFlippedByte},       {"length plus one", RecordDamage::kLengthPlusOne},
      {"length minus one", RecordDamage::kLengthMinusOne}, {"zero parent", RecordDamage::kZeroParent},
      {"foreign parent", RecordDamage::kForeignParent},   {"empty file", RecordDamage::kEmptyFile},
  };
  return all;
}

inline void DamageRecordFile(const std::filesystem::path& file, RecordDamage damage) {
  std::vector<std::uint8_t> record = ReadFileBytes(file);
  auto set_length = [&](std::uint64_t length) {
    for (int i = 0; i < 8; ++i) record[40 + i] = static_cast<std::uint8_t>(length >> (8 * (7 - i)));
    ResealRevisionRecord(&record);
  };
  const std::uint64_t length = record.size() - 80;
  switch (damage) {
    case RecordDamage::kFlippedByte:
      record[48 + length / 2] ^= 0x20;
      break;
    case RecordDamage::kLengthPlusOne:
      set_length(length + 1);
      break;
    case RecordDamage::kLengthMinusOne:
      set_length(length - 1);
      break;
    case RecordDamage::kZeroParent:
      std::fill(record.begin() + 8, record.begin() + 40, std::uint8_t{0});
      ResealRevisionRecord(&record);
      break;
    case RecordDamage::kForeignParent: {
      const std::string foreign = "another chain";
      const Sha256Digest digest = ComputeSha256(foreign.data(), foreign.size());
      std::copy(digest.begin(), digest.end(), record.begin() + 8);
      ResealRevisionRecord(&record);
      break;
    }
    case RecordDamage::kEmptyFile:
      record.clear();
      break;
  }
  WriteFileBytes(file, record);
}

}  // namespace vell::testing
