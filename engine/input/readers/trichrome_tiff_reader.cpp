#include "engine/input/readers/trichrome_tiff_reader.h"

#include <cmath>
#include <cstring>

#include <lcms2.h>
#include <tiffio.h>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/lcms_handles.h"
#include "engine/input/regular/regular_icc_transform.h"
#include "engine/input/readers/tiff_region_reader.h"

namespace vell {

namespace {

constexpr std::uint32_t kMaxEdge = 100000;
constexpr std::uint64_t kMaxPixels = 1000000000ull;

bool XyzClose(cmsHPROFILE a, cmsHPROFILE b, cmsTagSignature sig) {
  const auto* xa = static_cast<const cmsCIEXYZ*>(cmsReadTag(a, sig));
  const auto* xb = static_cast<const cmsCIEXYZ*>(cmsReadTag(b, sig));
  if (!xa || !xb) return false;
  return std::fabs(xa->X - xb->X) <= 1e-6 && std::fabs(xa->Y - xb->Y) <= 1e-6 && std::fabs(xa->Z - xb->Z) <= 1e-6;
}

bool CurveLinear(cmsHPROFILE p, cmsTagSignature sig) {
  const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p, sig));
  if (!curve) return false;
  for (float v : {0.25f, 0.75f}) {
    if (std::fabs(cmsEvalToneCurveFloat(curve, v) - v) > 2e-5f) return false;
  }
  return true;
}

}  // namespace

std::vector<std::uint8_t> BuildLinearRec2020IccProfile() {
  const LcmsProfile owned = CreateLinearRec2020Profile();
  cmsHPROFILE profile = owned.get();
  if (!profile) return {};
  if (cmsMLU* mlu = cmsMLUalloc(nullptr, 1)) {
    if (cmsMLUsetASCII(mlu, "en", "US", "Linear Rec.2020")) cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  }
  return SaveLcmsProfile(profile);
}

bool MatchesLinearRec2020Profile(const std::uint8_t* embedded, std::size_t size) {
  if (!embedded || size == 0) return false;
  const LcmsProfile embeddedProfile = OpenLcmsProfile(embedded, size);
  cmsHPROFILE p = embeddedProfile.get();
  if (!p) return false;
  // Compare with the serialised form, whose colorants carry the same
  // fixed-point rounding as any profile read from a file.
  const std::vector<std::uint8_t> reference = BuildLinearRec2020IccProfile();
  const LcmsProfile referenceProfile = OpenLcmsProfile(reference.data(), reference.size());
  cmsHPROFILE ref = referenceProfile.get();
  bool ok = ref && cmsGetColorSpace(p) == cmsSigRgbData && cmsGetPCS(p) == cmsSigXYZData;
  for (cmsTagSignature sig : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag,
                              cmsSigMediaWhitePointTag}) {
    ok = ok && XyzClose(p, ref, sig);
  }
  for (cmsTagSignature sig : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) ok = ok && CurveLinear(p, sig);
  return ok;
}

TrichromeTiffImage ReadTrichromeTiff(TiffHandle owned, bool* isTrichromeOut) {
  if (isTrichromeOut) *isTrichromeOut = false;
  TIFF* tif = owned.get();
  if (!tif) return {};
  const char* software = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) != 1 || !software || !HasTrichromeSoftwareMarker(software)) {
    return {};
  }
  if (isTrichromeOut) *isTrichromeOut = true;

  const char* description = nullptr;
  TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description);
  const bool rec2020 = description && std::strcmp(description, kTrichromeDescriptionRec2020) == 0;
  const bool deviceRgb = description && std::strcmp(description, kTrichromeDescriptionDeviceRgb) == 0;
  std::uint32_t iccCount = 0;
  void* iccData = nullptr;
  const bool hasIcc = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccCount, &iccData) == 1;
  if (!rec2020 && !deviceRgb) return {};
  if (rec2020 && !(hasIcc && MatchesLinearRec2020Profile(static_cast<const std::uint8_t*>(iccData), iccCount))) {
    return {};
  }
  if (deviceRgb && hasIcc) return {};

  std::uint32_t width = 0, height = 0;
  std::uint16_t samples = 0, bits = 0, format = 0, planar = 0, photometric = 0, orientation = 1;
  if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) != 1 || TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) != 1 ||
      TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 1) {
    return {};
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  if (width < 1 || width > kMaxEdge || height < 1 || height > kMaxEdge ||
      static_cast<std::uint64_t>(width) * height > kMaxPixels || samples != 3 || bits != 16 ||
      format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG || photometric != PHOTOMETRIC_RGB ||
      orientation != ORIENTATION_TOPLEFT || TIFFIsTiled(tif) ||
      TIFFScanlineSize64(tif) != static_cast<std::uint64_t>(width) * 6) {
    return {};
  }
  TrichromeTiffImage result;
  cv::Mat image;
  try {
    image.create(static_cast<int>(height), static_cast<int>(width), CV_32FC3);
  } catch (const cv::Exception&) {
    return {};
  }
  std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * 3);
  const float scale = 1.0f / 65535.0f;
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, row.data(), y, 0) < 0) return {};
    float* dst = image.ptr<float>(static_cast<int>(y));
    for (std::size_t i = 0; i < row.size(); ++i) dst[i] = static_cast<float>(row[i]) * scale;
  }
  result.image = image;
  result.colorState = 1;
  result.sourceLayout = 0;
  return result;
}

}  // namespace vell
