#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "project/records/ccm_flat_field_reuse.h"
#include "project/records/flat_field_reference.h"

namespace vell {
namespace {

std::string Hex(char c) { return std::string(64, c); }

TrichromeFlatFieldChannels Trichrome(bool enabled) {
  TrichromeFlatFieldChannels t;
  t.enabled = enabled;
  const char assets[] = {'1', '2', '3'};
  const char primaries[] = {'4', '5', '6'};
  for (std::size_t i = 0; i < 3; ++i) {
    t.channels[i].assetSha256 = Hex(assets[i]);
    t.channels[i].primaryInputSha256 = Hex(primaries[i]);
    t.channels[i].references = {"/flats/" + std::to_string(i) + ".tif"};
  }
  return t;
}

FlatFieldReference Single(const std::string& primary = {}) {
  FlatFieldReference r;
  r.enabled = true;
  r.assetSha256 = Hex('a');
  r.primaryInputSha256 = primary;
  return r;
}

TEST(FlatFieldKeys, SingleKeysCharacterForCharacter) {
  const std::string v1 = BuildFlatFieldIdentityKey(Single());
  EXPECT_EQ(v1, "flat_field_v1|enabled=1|sha256=" + Hex('a'));
  EXPECT_EQ(v1.size(), 95u);
  const std::string v2 = BuildFlatFieldIdentityKey(Single(Hex('b')));
  EXPECT_EQ(v2, "flat_field_v2|enabled=1|sha256=" + Hex('a') + "|primary=" + Hex('b'));
  EXPECT_EQ(v2.size(), 168u);

  struct Case {
    const char* name;
    std::function<void(FlatFieldReference&)> edit;
  };
  const std::vector<Case> empty = {
      {"disabled", [](FlatFieldReference& r) { r.enabled = false; }},
      {"upper-case primary", [](FlatFieldReference& r) { r.primaryInputSha256 = Hex('B'); }},
      {"one upper-case asset digit", [](FlatFieldReference& r) { r.assetSha256[10] = 'A'; }},
      {"short asset", [](FlatFieldReference& r) { r.assetSha256.pop_back(); }},
      {"primary of 63", [](FlatFieldReference& r) { r.primaryInputSha256 = std::string(63, 'b'); }},
  };
  for (const Case& c : empty) {
    FlatFieldReference r = Single();
    c.edit(r);
    EXPECT_EQ(BuildFlatFieldIdentityKey(r), "") << c.name;
  }
}

TEST(FlatFieldKeys, TrichromeKeyNeverFallsBackToTheSingleKey) {
  FlatFieldReference r = Single();
  r.enabled = false;
  r.trichrome = Trichrome(true);
  const std::string key = FlatFieldKeyOf(r);
  EXPECT_EQ(key, "trichrome_flat_field_v1|" + Hex('1') + "|" + Hex('4') + "|" + Hex('2') + "|" + Hex('5') + "|" +
                     Hex('3') + "|" + Hex('6'));
  EXPECT_EQ(key.size(), 413u);
  r.trichrome->channels[1].references = {"/other/place.tif"};
  EXPECT_EQ(FlatFieldKeyOf(r), key);  // references do not enter the key

  struct Case {
    const char* name;
    std::function<void(TrichromeFlatFieldChannels&)> edit;
  };
  const std::vector<Case> invalid = {
      {"33 references", [](TrichromeFlatFieldChannels& t) { t.channels[0].references.assign(33, "p"); }},
      {"reference of 4097 bytes",
       [](TrichromeFlatFieldChannels& t) { t.channels[2].references = {std::string(4097, 'p')}; }},
      {"empty reference", [](TrichromeFlatFieldChannels& t) { t.channels[1].references = {""}; }},
      {"reference with NUL",
       [](TrichromeFlatFieldChannels& t) { t.channels[1].references = {std::string("a\0b", 3)}; }},
      {"empty primary", [](TrichromeFlatFieldChannels& t) { t.channels[0].primaryInputSha256.clear(); }},
  };
  for (const Case& c : invalid) {
    FlatFieldReference withSingle = Single();  // its single part alone would give a key
    withSingle.trichrome = Trichrome(true);
    c.edit(*withSingle.trichrome);
    EXPECT_FALSE(IsValidTrichromeFlatFieldChannel(withSingle.trichrome->channels[0]) &&
                 IsValidTrichromeFlatFieldChannel(withSingle.trichrome->channels[1]) &&
                 IsValidTrichromeFlatFieldChannel(withSingle.trichrome->channels[2]))
        << c.name;
    EXPECT_EQ(FlatFieldKeyOf(withSingle), "") << c.name;
  }
  // 32 references of 4096 bytes still pass.
  TrichromeFlatFieldChannels t = Trichrome(true);
  t.channels[0].references.assign(32, std::string(4096, 'p'));
  EXPECT_TRUE(IsValidTrichromeFlatFieldChannel(t.channels[0]));

  FlatFieldReference disabledBlock = Single();
  disabledBlock.trichrome = Trichrome(false);
  EXPECT_EQ(FlatFieldKeyOf(disabledBlock), BuildFlatFieldIdentityKey(Single()));
}

TEST(FlatFieldKeys, BindingAppliesSingleOrPerChannelNeverBoth) {
  FlatFieldReference r = Single();
  EXPECT_TRUE(IsValidFlatFieldTrichromeBinding(r));
  r.trichrome = Trichrome(false);
  EXPECT_TRUE(IsValidFlatFieldTrichromeBinding(r));
  r.trichrome->enabled = true;
  EXPECT_FALSE(IsValidFlatFieldTrichromeBinding(r));
  r.enabled = false;
  EXPECT_TRUE(IsValidFlatFieldTrichromeBinding(r));
  r.trichrome->channels[2].assetSha256 = Hex('F');
  EXPECT_FALSE(IsValidFlatFieldTrichromeBinding(r));

  EXPECT_TRUE(IsWellFormedSingleFlatField(FlatFieldReference{}));
  FlatFieldReference disabledNamed;
  disabledNamed.primaryInputSha256 = Hex('b');
  EXPECT_FALSE(IsWellFormedSingleFlatField(disabledNamed));  // a primary needs its asset
}

CcmFlatFieldReuse Reuse() {
  CcmFlatFieldReuse r;
  r.profileSha256 = Hex('c');
  r.acceptedField = Single(Hex('b'));
  return r;  // calibrated without a flat field
}

TEST(CcmFlatFieldReuseRules, ValidityAndConsistency) {
  struct Case {
    const char* name;
    std::function<void(CcmFlatFieldReuse&)> edit;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty calibration against an enabled field", [](CcmFlatFieldReuse&) {}, true},
      {"identical fields", [](CcmFlatFieldReuse& r) { r.calibrationField = r.acceptedField; }, false},
      {"both empty keys", [](CcmFlatFieldReuse& r) { r.acceptedField = FlatFieldReference{}; }, false},
      {"upper-case profile hash", [](CcmFlatFieldReuse& r) { r.profileSha256 = Hex('C'); }, false},
      {"version 2", [](CcmFlatFieldReuse& r) { r.version = 2; }, false},
      {"malformed calibration field",
       [](CcmFlatFieldReuse& r) { r.calibrationField.primaryInputSha256.assign(1, 'x'); }, false},
      {"same field disabled on one side differs",
       [](CcmFlatFieldReuse& r) { r.calibrationField = r.acceptedField; r.calibrationField.enabled = false; }, true},
      {"both trichrome enabled",
       [](CcmFlatFieldReuse& r) {
         r.acceptedField.trichrome = Trichrome(true);
       }, false},
  };
  for (const Case& c : cases) {
    CcmFlatFieldReuse r = Reuse();
    c.edit(r);
    EXPECT_EQ(IsValidCcmFlatFieldReuse(r), c.valid) << c.name;
  }

  const CcmFlatFieldReuse r = Reuse();
  const FlatFieldReference project = Single(Hex('b'));
  EXPECT_TRUE(IsConsistentCcmFlatFieldReuse(r, "profiles/mine.ccm", Hex('c'), project));
  EXPECT_FALSE(IsConsistentCcmFlatFieldReuse(r, "", Hex('c'), project));
  EXPECT_FALSE(IsConsistentCcmFlatFieldReuse(r, "profiles/mine.ccm", Hex('d'), project));
  EXPECT_FALSE(IsConsistentCcmFlatFieldReuse(r, "profiles/mine.ccm", Hex('c'), Single(Hex('e'))));
  FlatFieldReference sameKeyOtherPaths = project;
  sameKeyOtherPaths.trichrome = Trichrome(false);
  EXPECT_TRUE(IsConsistentCcmFlatFieldReuse(r, "profiles/mine.ccm", Hex('c'), sameKeyOtherPaths));
}

TEST(CcmFlatFieldReuseRules, LowerCaseFileBaseName) {
  EXPECT_EQ(LowerCaseFileBaseName("/Library/CCM/Builtin_WB_White.json"), "builtin_wb_white.json");
  EXPECT_EQ(LowerCaseFileBaseName("C:\\ccm\\Mixed/Name"), "name");
  EXPECT_EQ(LowerCaseFileBaseName("BUILTIN_NB_LIGHT_EQUAL"), "builtin_nb_light_equal");
  EXPECT_EQ(LowerCaseFileBaseName("dir/"), "");
}

}  // namespace
}  // namespace vell
