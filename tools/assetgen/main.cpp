// Build step that authors the embedded resources and packs them into the
// asset table: every asset is deflated (a qualifying .cube first turned into
// its compact form), its CRC-32 and SHA-256 taken over the final bytes, the
// streams concatenated into one blob and a C++ source emitted that describes
// each record and pulls the blob in with .incbin.
//
//   kestrine_assetgen --cpp <out.cpp> --blob <out.bin> --config <file.ocio>
//                     [--file <asset name>=<path>]...
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/compact_cube_codec.h"
#include "foundation/hashing/sha256.h"
#include "look_luts.h"
#include "support_assets.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const void* data, std::size_t size) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + tmp);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) throw std::runtime_error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp);
}

Bytes Deflate(const Bytes& in) {
  uLongf bound = compressBound(static_cast<uLong>(in.size()));
  Bytes out(bound);
  if (compress2(out.data(), &bound, in.data(), static_cast<uLong>(in.size()), 6) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(bound);
  return out;
}

std::uint32_t Crc32(const Bytes& bytes) {
  return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size())));
}

std::string CEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Hex32(std::uint32_t v) {
  static const char* digits = "0123456789abcdef";
  std::string s = "0x";
  for (int i = 7; i >= 0; --i) s.push_back(digits[(v >> (4 * i)) & 0xf]);
  return s;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    std::string cppPath, blobPath, configPath;
    std::vector<std::pair<std::string, std::string>> extraFiles;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string key = argv[i], value = argv[i + 1];
      if (key == "--cpp") cppPath = value;
      else if (key == "--blob") blobPath = value;
      else if (key == "--config") configPath = value;
      else if (key == "--file") {
        const auto eq = value.find('=');
        if (eq == std::string::npos) throw std::runtime_error("--file needs name=path");
        extraFiles.emplace_back(value.substr(0, eq), value.substr(eq + 1));
      } else {
        throw std::runtime_error("unknown argument " + key);
      }
    }
    if (cppPath.empty() || blobPath.empty() || configPath.empty()) {
      throw std::runtime_error("usage: --cpp <out.cpp> --blob <out.bin> --config <file.ocio>");
    }

    std::map<std::string, Bytes> assets;  // byte order of names = table order
    assets["ccm/ccm_ipad_0304.npy"] = assetgen::IdentityCcmNpy(128);
    assets["ccm/ccm_ipad_1112.npy"] = assetgen::IdentityCcmNpy(128);
    assets["ccm/ccm_nb_base_equal.npy"] = assetgen::IdentityCcmNpy(80);
    assets["ccm/ccm_nb_light_equal.npy"] = assetgen::IdentityCcmNpy(80);
    assets["ccm/ccm_wb_white.npy"] = assetgen::IdentityCcmNpy(80);
    assets["ccm/reversal_default_v1.json"] = ToBytes(assetgen::ReversalCcmJson());
    assets["icc/working/ACES_CG_AP1.icc"] = assetgen::AcesCgIccProfile();
    for (auto& [file, text] : assetgen::AuthorLookLuts()) assets["ocio/luts/" + file] = ToBytes(text);
    assets["ocio/studio-config-v3.0.0_aces-v2.0_ocio-v2.4.ocio"] = ReadFile(configPath);
    for (const auto& [name, path] : extraFiles) assets[name] = ReadFile(path);

    Bytes blob;
    std::ostringstream table;
    for (const auto& [name, bytes] : assets) {
      if (bytes.empty()) throw std::runtime_error("empty asset " + name);
      Bytes decoded;
      std::uint32_t encoding = 0;
      if (EndsWith(name, ".cube") &&
          vell::EncodeCompactCube(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                  &decoded)) {
        encoding = 1;
      } else {
        decoded = bytes;
      }
      const Bytes stored = Deflate(decoded);
      while (blob.size() % 16 != 0) blob.push_back(0);
      const std::size_t offset = blob.size();
      blob.insert(blob.end(), stored.begin(), stored.end());
      table << "    {\"" << CEscape(name) << "\", kBlob + " << offset << "u, " << stored.size() << "u, "
            << decoded.size() << "u, " << bytes.size() << "u, " << Hex32(Crc32(bytes)) << "u, \""
            << vell::Sha256Hex(bytes.data(), bytes.size()) << "\", " << encoding << "u},\n";
    }

    std::ostringstream cpp;
    cpp << "// Generated by kestrine_assetgen. Do not edit.\n"
        << "#include \"assets/embedded_asset_table.h\"\n\n"
        << "__asm__(\".section .rodata.kestrine_assets,\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".globl kestrine_embedded_asset_blob\\n\"\n"
        << "        \".hidden kestrine_embedded_asset_blob\\n\"\n"
        << "        \"kestrine_embedded_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << CEscape(CEscape(blobPath)) << "\\\"\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" __attribute__((visibility(\"hidden\"))) const unsigned char "
           "kestrine_embedded_asset_blob[];\n\n"
        << "namespace vell {\n"
        << "namespace {\n"
        << "const unsigned char* const kBlob = kestrine_embedded_asset_blob;\n"
        << "}  // namespace\n\n"
        << "const EmbeddedAssetRecord kEmbeddedAssetTable[] = {\n"
        << table.str() << "};\n\n"
        << "const std::size_t kEmbeddedAssetCount = " << assets.size() << ";\n\n"
        << "}  // namespace vell\n";
    WriteFile(blobPath, blob.data(), blob.size());
    const std::string text = cpp.str();
    WriteFile(cppPath, text.data(), text.size());
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "kestrine_assetgen: " << e.what() << "\n";
    return 1;
  }
}
