// Our own writer of project revision records and chains for tests and
// benchmarks, built from the record layout directly (magic, parent hash,
// big-endian length, payload, SHA-256 of the rest) so that the project
// layer's encoder and reader are checked against an independent form.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/hashing/sha256.h"

namespace vell::testing {

std::vector<std::uint8_t> BytesOf(const std::string& text);

// One whole record: `magic` (8 characters), `parent` (32 raw bytes; zeros
// for the root), the payload's length, the payload and the trailing hash.
std::vector<std::uint8_t> MakeRevisionRecordBytes(const std::string& magic, const Sha256Digest& parent,
                                                  const std::vector<std::uint8_t>& payload);

// Recomputes the trailing hash over everything before it, so that a record
// changed on purpose is damaged only in the way the change makes it.
void ResealRevisionRecord(std::vector<std::uint8_t>* record);

// The record hash of a record's bytes: the hex of its last 32 bytes.
std::string RecordHashOf(const std::vector<std::uint8_t>& record);

// The file name a record takes after the record `parentHashHex`.
std::string ChainFileNameAfter(const std::string& parentHashHex);

// Writes `payloads` as a chain into the (existing) bundle folder, appending
// after `parentHashHex` ("" starts at the root), with plain writes and no
// flush. Answers the record hashes in chain order.
std::vector<std::string> WriteSyntheticChain(const std::filesystem::path& bundle,
                                             const std::vector<std::vector<std::uint8_t>>& payloads,
                                             const std::string& magic = "KTPRV001",
                                             const std::string& parentHashHex = "");

// A project-like JSON text of about `bytes` bytes ({"name":..., "frames":[...]})
// whose content varies with `seed`.
std::vector<std::uint8_t> SyntheticProjectPayload(std::size_t bytes, int seed);

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace vell::testing
