#include "engine/compute/opencl/opencl_binary_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "foundation/files/atomic_file_replacement.h"
#include "foundation/files/durable_leftover_cleanup.h"
#include "foundation/hashing/sha256.h"
#include "platform/opencl/opencl_program.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'K', 'T', 'C', 'L', 'B', 'I', 'N', '1'};
constexpr std::size_t kHeaderBytes = 8 + 32 + 8 + 32;
constexpr const char* kEntrySuffix = ".clbin";

void AppendField(std::vector<std::uint8_t>& out, const std::string& text) {
  const std::uint64_t length = text.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  out.insert(out.end(), text.begin(), text.end());
}

bool IsEntryName(const std::string& name) {
  const std::size_t suffix = std::strlen(kEntrySuffix);
  return name.size() == 64 + suffix && name.compare(64, suffix, kEntrySuffix) == 0 &&
         IsSha256HexText(std::string_view(name).substr(0, 64));
}

bool MakePrivateFolder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return fs::is_directory(folder, ec);
}

}  // namespace

OpenClBinaryCache::OpenClBinaryCache(fs::path folder, std::uint64_t capBytes)
    : folder_(std::move(folder)), capBytes_(capBytes) {}

fs::path OpenClBinaryCache::DefaultFolder() {
  fs::path home;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    home = xdg;
  } else if (const char* user = std::getenv("HOME"); user != nullptr && user[0] == '/') {
    home = fs::path(user) / ".cache";
  } else {
    return {};
  }
  return home / "kestrine-ridadidi" / "opencl-binaries";
}

std::string OpenClBinaryCache::Key(const std::string& source, const std::string& options,
                                   const platform::OpenClDeviceInfo& device) {
  std::vector<std::uint8_t> material;
  AppendField(material, "kestrine-opencl-binary-v1");
  AppendField(material, source);
  AppendField(material, options);
  AppendField(material, device.platformName);
  AppendField(material, device.platformVersion);
  AppendField(material, device.name);
  AppendField(material, device.deviceVersion);
  AppendField(material, device.driverVersion);
  return Sha256Hex(material.data(), material.size());
}

fs::path OpenClBinaryCache::EntryPath(const std::string& key) const { return folder_ / (key + kEntrySuffix); }

std::vector<std::uint8_t> OpenClBinaryCache::EncodeEntry(const std::string& key,
                                                         const std::vector<std::uint8_t>& binary) {
  std::vector<std::uint8_t> out;
  Sha256Digest raw_key{};
  if (!Sha256DigestFromHex(key, &raw_key)) return out;
  out.reserve(kHeaderBytes + binary.size());
  out.insert(out.end(), kMagic, kMagic + 8);
  out.insert(out.end(), raw_key.begin(), raw_key.end());
  const std::uint64_t length = binary.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  const Sha256Digest digest = ComputeSha256(binary.data(), binary.size());
  out.insert(out.end(), digest.begin(), digest.end());
  out.insert(out.end(), binary.begin(), binary.end());
  return out;
}

std::optional<std::vector<std::uint8_t>> OpenClBinaryCache::Load(const std::string& key) const {
  Sha256Digest raw_key{};
  if (folder_.empty() || !Sha256DigestFromHex(key, &raw_key)) return std::nullopt;
  const fs::path path = EntryPath(key);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < kHeaderBytes || size > capBytes_ + kHeaderBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return std::nullopt;
  }
  if (std::memcmp(bytes.data(), kMagic, 8) != 0 || std::memcmp(bytes.data() + 8, raw_key.data(), 32) != 0) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  for (int i = 0; i < 8; ++i) length |= static_cast<std::uint64_t>(bytes[40 + i]) << (8 * i);
  if (length != bytes.size() - kHeaderBytes) return std::nullopt;
  const Sha256Digest digest = ComputeSha256(bytes.data() + kHeaderBytes, static_cast<std::size_t>(length));
  if (std::memcmp(digest.data(), bytes.data() + 48, 32) != 0) return std::nullopt;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);  // recently used
  return std::vector<std::uint8_t>(bytes.begin() + kHeaderBytes, bytes.end());
}

bool OpenClBinaryCache::EnsureFolder(std::string* error) const {
  if (folder_.empty()) {
    if (error) *error = "no cache folder";
    return false;
  }
  // Each missing level is made private to the user.
  fs::path partial;
  for (const fs::path& part : folder_) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    if (!MakePrivateFolder(partial)) {
      if (error) *error = "cannot create " + partial.string();
      return false;
    }
  }
  return true;
}

bool OpenClBinaryCache::Store(const std::string& key, const std::vector<std::uint8_t>& binary,
                              std::string* error) const {
  if (binary.empty() || binary.size() > capBytes_) {
    if (error) *error = "binary does not fit the cache";
    return false;
  }
  if (!EnsureFolder(error)) return false;
  const std::vector<std::uint8_t> entry = EncodeEntry(key, binary);
  if (entry.empty()) {
    if (error) *error = "invalid key";
    return false;
  }
  std::string text;
  if (ReplaceFileAtomically(EntryPath(key), entry, nullptr, &text) < kReplaced) {
    if (error) *error = text;
    return false;
  }
  Trim(key + kEntrySuffix);
  return true;
}

void OpenClBinaryCache::Trim(const std::string& keep) const {
  // Working files of writes that were cut off, once no writer can own them.
  RemoveStaleDurableEntries(folder_, std::chrono::minutes(10));
  struct Entry {
    fs::path path;
    fs::file_time_type used;
    std::uintmax_t bytes;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const fs::directory_entry& item : fs::directory_iterator(folder_, ec)) {
    const std::string name = item.path().filename().string();
    if (!IsEntryName(name) || !item.is_regular_file(ec)) continue;
    const std::uintmax_t bytes = item.file_size(ec);
    if (ec) continue;
    entries.push_back({item.path(), item.last_write_time(ec), bytes});
    total += bytes;
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
  for (const Entry& entry : entries) {
    if (total <= capBytes_) break;
    if (entry.path.filename() == keep) continue;
    if (fs::remove(entry.path, ec)) total -= entry.bytes;
  }
}

OpenClCachedBuild BuildOpenClProgramCached(const platform::OpenClDevice& device, const OpenClBinaryCache* cache,
                                           const std::string& source, const std::string& options) {
  OpenClCachedBuild build;
  std::string key;
  if (cache != nullptr) {
    key = OpenClBinaryCache::Key(source, options, device.info());
    if (std::optional<std::vector<std::uint8_t>> binary = cache->Load(key)) {
      platform::OpenClBuildResult cached = platform::BuildOpenClProgramFromBinary(device, *binary, options);
      if (cached.program) {
        build.program = std::move(cached.program);
        build.fromCache = true;
        return build;
      }
    }
  }
  platform::OpenClBuildResult built = platform::BuildOpenClProgramFromSource(device, source, options);
  build.log = std::move(built.log);
  if (!built.program) {
    build.failure = std::move(built.failure);
    return build;
  }
  build.program = std::move(built.program);
  if (cache != nullptr) {
    const std::vector<std::uint8_t> binary = platform::OpenClProgramBinary(build.program.get(), device.id());
    if (!binary.empty()) cache->Store(key, binary);
  }
  return build;
}

}  // namespace vell
