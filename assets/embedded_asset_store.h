// The one way to reach the resources carried inside the program: look an
// asset up by its relative name and get its verified bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assets/embedded_asset_table.h"

namespace vell {

// What a load returns. Copying shares the bytes.
struct EmbeddedAssetData {
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;  // never empty after a load
  std::string sha256;                                      // the record's identity text
};

// Loads an asset by name: inflated, expanded from the compact cube form where
// stored so, and checked against the CRC-32 recorded at build time. While any
// holder keeps the bytes alive, a later load of the same name returns the very
// same vector. Throws std::runtime_error with one of these prefixes followed by
// the name: "embedded asset is missing: ", "embedded asset size is invalid: ",
// "embedded asset encoding is invalid: ", "embedded asset decompression failed: ",
// "embedded cube reconstruction failed: ", "embedded asset integrity check failed: ".
// Any thread.
EmbeddedAssetData LoadEmbeddedAsset(const char* name, std::size_t length);
EmbeddedAssetData LoadEmbeddedAsset(std::string_view name);

// The record of that exact name in the program's table, or null.
const EmbeddedAssetRecord* FindEmbeddedAssetRecord(std::string_view name);

// Decodes and verifies one record without the cache; throws as LoadEmbeddedAsset.
// The store uses it for every load; tests feed it hand-made records.
std::vector<std::uint8_t> DecodeEmbeddedAssetRecord(const EmbeddedAssetRecord& record);

}  // namespace vell
