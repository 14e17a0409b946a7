// The revision records of a project bundle: one complete snapshot of the
// project JSON per record, chained by record hash, each sealed by a SHA-256
// over its own bytes.
//
// Layout (numbers big-endian, no gaps): magic "KTPRV001" or "KTPRV002"
// (8 bytes), the record hash of the predecessor as 32 raw bytes (all zero in
// the root record and only there), the payload length L (8 bytes), the
// payload (L bytes), and the SHA-256 of everything before it (32 bytes). The
// record hash in lower-case hex is the record's identity and names its
// successor's file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vell {

inline constexpr char kRevisionMagicFormat1[] = "KTPRV001";
inline constexpr char kRevisionMagicFormat2[] = "KTPRV002";
inline constexpr std::size_t kRevisionMagicBytes = 8;
inline constexpr std::size_t kRevisionHeaderBytes = 48;   // magic, parent hash, length
inline constexpr std::size_t kRevisionOverheadBytes = 80;  // header and trailing hash
inline constexpr std::uint64_t kMaxRevisionPayloadBytes = 8388608;
inline constexpr std::uint64_t kMaxRevisionRecordBytes = kMaxRevisionPayloadBytes + kRevisionOverheadBytes;

// Limits of one chain, for the writer and for the open and save reads.
inline constexpr std::uint64_t kMaxChainRecords = 4096;
inline constexpr std::uint64_t kMaxChainBytes = 268435456;

inline constexpr char kRootRevisionFileName[] = "project.ktpr";
inline constexpr char kRevisionFilePrefix[] = "revision-";
inline constexpr char kRevisionFileSuffix[] = ".ktpr";

// "project.ktpr" for an empty hash, else "revision-" + hash + ".ktpr".
std::string RevisionFileName(std::string_view recordHashHex);

// One decoded record.
struct ParsedRevisionRecord {
  std::string parentHash;  // hex; empty for an all-zero parent field
  std::vector<std::uint8_t> payload;
  std::string recordHash;  // hex of the verified trailing hash
  int format = 1;          // 2 for "KTPRV002", else 1
};

// Decodes a whole record file. False for a damaged record: a size outside
// 81 to 8,388,688 bytes, an unknown magic, a length of 0 or above the payload
// limit or one that disagrees with the size, or a hash that does not match.
bool DecodeRevisionRecord(const std::uint8_t* bytes, std::size_t size, ParsedRevisionRecord* out);
bool DecodeRevisionRecord(const std::vector<std::uint8_t>& bytes, ParsedRevisionRecord* out);

// Builds a record of `format` (1 or 2) after the record `parentHashHex`
// (empty for the root; otherwise 64 lower-case hex digits that do not decode
// to 32 zero bytes). False, with nothing written, for anything else or a
// payload outside 1 to 8,388,608 bytes. `recordHashHex` receives the new
// record's hash.
bool EncodeRevisionRecord(std::string_view parentHashHex, const std::vector<std::uint8_t>& payload, int format,
                          std::vector<std::uint8_t>* out, std::string* recordHashHex = nullptr);

}  // namespace vell
