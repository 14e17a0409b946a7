#include "support_assets.h"

#include <lcms2.h>

#include <cstring>
#include <stdexcept>

#include "foundation/hashing/sha256.h"

namespace assetgen {
namespace {

std::vector<std::uint8_t> IdentityFloatBytes() {
  const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::vector<std::uint8_t> bytes(sizeof(m));
  for (int i = 0; i < 9; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &m[i], 4);
    for (int k = 0; k < 4; ++k) bytes[static_cast<std::size_t>(i * 4 + k)] = static_cast<std::uint8_t>(bits >> (8 * k));
  }
  return bytes;
}

}  // namespace

std::vector<std::uint8_t> IdentityCcmNpy(std::size_t headerBytes) {
  std::string dict = "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 3), }";
  const std::size_t fixed = 10;  // magic, version, header length
  if (headerBytes < fixed + dict.size() + 1) throw std::runtime_error("npy header too small");
  dict.append(headerBytes - fixed - dict.size() - 1, ' ');
  dict.push_back('\n');
  std::vector<std::uint8_t> out = {0x93, 'N', 'U', 'M', 'P', 'Y', 1, 0};
  out.push_back(static_cast<std::uint8_t>(dict.size() & 0xff));
  out.push_back(static_cast<std::uint8_t>(dict.size() >> 8));
  out.insert(out.end(), dict.begin(), dict.end());
  const auto data = IdentityFloatBytes();
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::string ReversalCcmJson() {
  // Our own description: the identity matrix until a fitted matrix exists.
  // It records no online fit; the digests it carries name our own inputs.
  const auto matrix = IdentityFloatBytes();
  const std::string matrixHash = vell::Sha256Hex(matrix.data(), matrix.size());
  const std::string interpretation = vell::Sha256Hex(std::string("kestrine.builtin_reversal.identity_input.v1"));
  const std::string observer = vell::Sha256Hex(std::string("kestrine.observer.cie1931_2deg.400_780_1nm"));
  const std::string illuminant = vell::Sha256Hex(std::string("kestrine.illuminant.cie_d50.400_780_1nm"));
  std::string j;
  j += "{\n";
  j += "    \"id\": \"builtin_reversal_default_v1\",\n";
  j += "    \"name\": \"Default\",\n";
  j += "    \"version\": 3,\n";
  j += "    \"inputBinding\": {\n";
  j += "        \"version\": 1,\n";
  j += "        \"interpretationSha256\": \"" + interpretation + "\",\n";
  j += "        \"outputDomain\": \"linear_rec2020\"\n";
  j += "    },\n";
  j += "    \"inputKind\": \"single_bayer\",\n";
  j += "    \"colorimetricTarget\": {\n";
  j += "        \"schema\": \"kestrine_ccm_colorimetric_target_v1\",\n";
  j += "        \"output_domain\": \"linear_rec2020\",\n";
  j += "        \"illuminant_ref\": \"cie_d50\",\n";
  j += "        \"illuminant_sha256\": \"" + illuminant + "\",\n";
  j += "        \"observer_ref\": \"cie1931_2deg\",\n";
  j += "        \"observer_sha256\": \"" + observer + "\",\n";
  j += "        \"start_nm\": 400,\n";
  j += "        \"end_nm\": 780,\n";
  j += "        \"step_nm\": 1,\n";
  j += "        \"integration\": \"sum_1nm_v1\",\n";
  j += "        \"normalization\": \"unattenuated_lamp_y1\",\n";
  j += "        \"adaptation\": \"bradford_to_d65\",\n";
  j += "        \"source_white_xyz\": [0.9638641748156985, 1, 0.8233194662150685]\n";
  j += "    },\n";
  j += "    \"captureDevice\": \"\",\n";
  j += "    \"captureLightSource\": \"\",\n";
  j += "    \"targetIlluminantRef\": \"cie_d50\",\n";
  j += "    \"chartMeasurementRef\": \"\",\n";
  j += "    \"responseRef\": \"cie1931_d50_rec2020_v1\",\n";
  j += "    \"fitMethod\": \"identity_placeholder_v1\",\n";
  j += "    \"sourceImagePath\": \"\",\n";
  j += "    \"corners\": [[0, 0], [0, 0], [0, 0], [0, 0]],\n";
  j += "    \"sampleAreaRatio\": 0.5,\n";
  j += "    \"patchOrder\": \"row_major_4x6\",\n";
  j += "    \"ccm\": [1, 0, 0, 0, 1, 0, 0, 0, 1],\n";
  j += "    \"mseBefore\": 0,\n";
  j += "    \"mseAfter\": 0,\n";
  j += "    \"offDiagRatio\": 0,\n";
  j += "    \"constrained\": false,\n";
  j += "    \"constrainedEps\": 0,\n";
  j += "    \"chosenRho\": 0,\n";
  j += "    \"minOutput\": 0,\n";
  j += "    \"gamutFrameCount\": 0,\n";
  j += "    \"flatFieldPolicy\": \"optional\",\n";
  j += "    \"matrixHash\": \"" + matrixHash + "\",\n";
  j += "    \"contentHash\": \"\",\n";
  j += "    \"createdAt\": \"2026-01-01T00:00:00.000Z\"\n";
  j += "}\n";
  return j;
}

std::vector<std::uint8_t> AcesCgIccProfile() {
  const cmsCIExyY white{0.32168, 0.33767, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.713, 0.293, 1.0}, {0.165, 0.830, 1.0}, {0.128, 0.044, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(linear);
  if (profile == nullptr) throw std::runtime_error("cannot create the ACEScg profile");
  cmsSetProfileVersion(profile, 4.3);
  cmsMLU* description = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(description, "en", "US", "ACEScg (AP1 linear)");
  cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
  cmsMLUfree(description);
  cmsMLU* copyright = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(copyright, "en", "US", "No copyright, use freely");
  cmsWriteTag(profile, cmsSigCopyrightTag, copyright);
  cmsMLUfree(copyright);
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile, nullptr, &size)) {
    cmsCloseProfile(profile);
    throw std::runtime_error("cannot size the ACEScg profile");
  }
  std::vector<std::uint8_t> bytes(size);
  const bool ok = cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  if (!ok) throw std::runtime_error("cannot write the ACEScg profile");
  bytes.resize(size);
  // Fixed creation date (2026-01-01 00:00:00) so every build writes the same bytes.
  const std::uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    bytes[static_cast<std::size_t>(24 + 2 * i)] = static_cast<std::uint8_t>(date[i] >> 8);
    bytes[static_cast<std::size_t>(25 + 2 * i)] = static_cast<std::uint8_t>(date[i] & 0xff);
  }
  // No profile ID: zero it in case the library filled one in.
  std::memset(bytes.data() + 84, 0, 16);
  return bytes;
}

}  // namespace assetgen
