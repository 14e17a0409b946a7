#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/film/spectral/spectral_flat_field_key.h"
#include "engine/input/flatfield/flat_field_calibration.h"
#include "tests/support/engine/synthetic_flat_field.h"

namespace vell {
namespace {

TEST(SpectralFlatFieldKey, MatchesOnlyTheExactKeyOfAValidFlatField) {
  const std::string payload(64, 'e');
  const std::string primary(64, '7');
  FlatFieldCalibration flat = *testing::UniformBayerFlatField(64, 48, 1.5f, primary);
  flat.payloadSha256 = payload;
  const std::string key = "spectral_flat_field_v1|sha256=" + payload + "|primary=" + primary;
  ASSERT_EQ(key.size(), 167u);
  EXPECT_EQ(BuildSpectralFlatFieldKey(flat), key);
  EXPECT_TRUE(MatchesSpectralFlatFieldKey(flat, key));
  EXPECT_TRUE(MatchesSpectralFlatFieldKey(flat, BuildSpectralFlatFieldKey(flat)));

  struct Case {
    const char* name;
    std::function<void(FlatFieldCalibration&, std::string&)> edit;
  };
  const std::vector<Case> cases = {
      {"key one character short", [](FlatFieldCalibration&, std::string& k) { k.pop_back(); }},
      {"key with a trailing character", [](FlatFieldCalibration&, std::string& k) { k += '0'; }},
      {"other version", [](FlatFieldCalibration&, std::string& k) { k[21] = '2'; }},
      {"payload differs", [](FlatFieldCalibration&, std::string& k) { k[40] = 'f'; }},
      {"primary differs", [](FlatFieldCalibration&, std::string& k) { k[166] = '8'; }},
      {"separator differs", [](FlatFieldCalibration&, std::string& k) { k[94] = '#'; }},
      {"payload identity of 63", [](FlatFieldCalibration& f, std::string&) { f.payloadSha256.pop_back(); }},
      {"no payload identity", [](FlatFieldCalibration& f, std::string&) { f.payloadSha256.clear(); }},
      {"flat field invalid", [](FlatFieldCalibration& f, std::string&) { f.gains[0] = 100.0f; }},
  };
  for (const Case& c : cases) {
    FlatFieldCalibration f = flat;
    std::string k = key;
    c.edit(f, k);
    EXPECT_FALSE(MatchesSpectralFlatFieldKey(f, k)) << c.name;
  }
}

}  // namespace
}  // namespace vell
