#include "tests/support/synthetic_revision_chain.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vell::testing {

std::vector<std::uint8_t> BytesOf(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> MakeRevisionRecordBytes(const std::string& magic, const Sha256Digest& parent,
                                                  const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> record(magic.begin(), magic.end());
  record.insert(record.end(), parent.begin(), parent.end());
  const std::uint64_t length = payload.size();
  for (int i = 7; i >= 0; --i) record.push_back(static_cast<std::uint8_t>((length >> (8 * i)) & 0xff));
  record.insert(record.end(), payload.begin(), payload.end());
  const Sha256Digest digest = ComputeSha256(record.data(), record.size());
  record.insert(record.end(), digest.begin(), digest.end());
  return record;
}

void ResealRevisionRecord(std::vector<std::uint8_t>* record) {
  if (record->size() < 32) return;
  const std::size_t sealed = record->size() - 32;
  const Sha256Digest digest = ComputeSha256(record->data(), sealed);
  std::copy(digest.begin(), digest.end(), record->begin() + static_cast<std::ptrdiff_t>(sealed));
}

std::string RecordHashOf(const std::vector<std::uint8_t>& record) {
  if (record.size() < 32) return {};
  Sha256Digest tail{};
  std::copy(record.end() - 32, record.end(), tail.begin());
  return Sha256DigestHex(tail);
}

std::string ChainFileNameAfter(const std::string& parentHashHex) {
  return parentHashHex.empty() ? "project.ktpr" : "revision-" + parentHashHex + ".ktpr";
}

std::vector<std::string> WriteSyntheticChain(const std::filesystem::path& bundle,
                                             const std::vector<std::vector<std::uint8_t>>& payloads,
                                             const std::string& magic, const std::string& parentHashHex) {
  std::vector<std::string> hashes;
  std::string parent = parentHashHex;
  for (const auto& payload : payloads) {
    Sha256Digest parent_digest{};
    if (!parent.empty() && !Sha256DigestFromHex(parent, &parent_digest)) {
      throw std::invalid_argument("parent hash is not a digest");
    }
    const std::vector<std::uint8_t> record = MakeRevisionRecordBytes(magic, parent_digest, payload);
    WriteFileBytes(bundle / ChainFileNameAfter(parent), record);
    parent = RecordHashOf(record);
    hashes.push_back(parent);
  }
  return hashes;
}

std::vector<std::uint8_t> SyntheticProjectPayload(std::size_t bytes, int seed) {
  std::string text = "{\"name\":\"Roll ";
  text.append(std::to_string(seed)).append("\",\"frames\":[");
  for (int frame = 0; text.size() + 80 < bytes; ++frame) {
    if (frame > 0) text.push_back(',');
    text.append("{\"path\":\"scan_").append(std::to_string(seed)).append("_").append(std::to_string(frame));
    text.append(".tif\",\"rotate\":0,\"selected\":false,\"exposure\":");
    text.append(std::to_string((frame * 37 + seed) % 100)).append("}");
  }
  text.append("]");
  if (text.size() + 1 < bytes) text.append(bytes - text.size() - 1, ' ');
  text.push_back('}');
  return BytesOf(text);
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("write " + path.string());
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vell::testing
