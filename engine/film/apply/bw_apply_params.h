// The parameters of the black-and-white negative apply for one frame.
#pragma once

#include <cstdint>

namespace vell {

struct BwApplyParams {
  float referenceDensity = 0.0f;  // subtracted from every pixel's density
  float floorShift = 0.0f;        // added to every pixel's density
  float densityScale = 1.0f;      // multiplies the net density
  std::int32_t filmCurveEnabled = 0;  // linearise through the black-and-white film curve
  float transmittanceOffset = 0.0f;   // added to the transmittance before conversion
  float codeScale = 590.0f;           // code units per unit of net density
  float codeOffset = 95.0f;           // code of zero net density
  float reserved = 0.006f;            // carried for the GPU block, not read by the apply
  float aePMin = 95.0f;
  float aeGain = 1.0f;
  float contrastMid = 1.0f;   // slope above code 120
  float contrastHigh = 1.0f;  // slope above code 205
};

}  // namespace vell
