#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include "project/records/perforation_prior.h"

namespace vell {
namespace {

PerforationPrior Prior() {
  PerforationPrior p;
  p.activeEdges = 3;
  p.edgeBand = {0.02f, 0.08f};
  p.blueTransmittance = {0.5f, 0.9f};
  p.areaRatio = {0.001f, 0.002f};
  p.widthRatio = {0.01f, 0.02f};
  p.heightRatio = {0.03f, 0.04f};
  p.fillRatio = {0.8f, 0.95f};
  p.spacingRatio = {0.05f, 0.06f};
  p.rowCount = {7, 9};
  p.digest = PerforationPriorDigest(p);
  return p;
}

TEST(PerforationPriorRecord, IdentityTextItemsAndTheirDigest) {
  PerforationPrior p = Prior();
  p.edgeBand = {0.5f, 1.0f};
  const std::string text = PerforationPriorIdentityText(p);
  EXPECT_EQ(text.rfind("26:kestrine-perforation-prior1:12:121:11:11:38:3f0000008:3f800000", 0), 0u) << text;
  EXPECT_NE(text.find("8:3c23d70a8:3ca3d70a"), std::string::npos);  // widthRatio 0.01, 0.02
  EXPECT_EQ(text.substr(text.size() - 6), "1:71:9");
  // An independent SHA-256 of the same bytes.
  const QByteArray expected =
      QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex();
  EXPECT_EQ(PerforationPriorDigest(p), expected.toStdString());
}

TEST(PerforationPriorRecord, ValidityForTheCurrentDetectorOnly) {
  struct Case {
    const char* name;
    std::function<void(PerforationPrior&)> edit;
    bool redigest;  // recompute the digest after the edit
    bool valid;
  };
  const std::vector<Case> cases = {
      {"as built", [](PerforationPrior&) {}, false, true},
      {"detector 11", [](PerforationPrior& p) { p.detectorVersion = 11; }, true, false},
      {"policy 2", [](PerforationPrior& p) { p.policyVersion = 2; }, true, false},
      {"schema 2", [](PerforationPrior& p) { p.schemaVersion = 2; }, true, false},
      {"fill minimum changed, digest kept", [](PerforationPrior& p) { p.fillRatio.min = 0.7f; }, false, false},
      {"fill minimum changed, digest recomputed", [](PerforationPrior& p) { p.fillRatio.min = 0.7f; }, true, true},
      {"upper-case digest",
       [](PerforationPrior& p) {
         for (char& c : p.digest) {
           if (c >= 'a' && c <= 'f') {
             c = static_cast<char>(c - 'a' + 'A');
             break;
           }
         }
       },
       false, false},
      {"horizontal rows on a left edge", [](PerforationPrior& p) { p.activeEdges = 4; }, true, false},
      {"vertical rows on left and right",
       [](PerforationPrior& p) { p.horizontalRows = false; p.activeEdges = 12; }, true, true},
      {"no edge", [](PerforationPrior& p) { p.activeEdges = 0; }, true, false},
      {"row count 1..65535", [](PerforationPrior& p) { p.rowCount = {1, 65535}; }, true, true},
      {"row count 1..65536", [](PerforationPrior& p) { p.rowCount = {1, 65536}; }, true, false},
      {"row count 0..4", [](PerforationPrior& p) { p.rowCount = {0, 4}; }, true, false},
      {"blue maximum 0", [](PerforationPrior& p) { p.blueTransmittance = {0, 0}; }, true, false},
      {"edge band from 0", [](PerforationPrior& p) { p.edgeBand.min = 0; }, true, true},
      {"spacing from 0", [](PerforationPrior& p) { p.spacingRatio.min = 0; }, true, false},
      {"range reversed", [](PerforationPrior& p) { p.heightRatio = {0.05f, 0.04f}; }, true, false},
  };
  for (const Case& c : cases) {
    PerforationPrior p = Prior();
    c.edit(p);
    if (c.redigest) p.digest = PerforationPriorDigest(p);
    EXPECT_EQ(IsValidPerforationPrior(p, 12, 1), c.valid) << c.name;
  }
  EXPECT_FALSE(IsValidPerforationPrior(Prior(), 11, 1));
  EXPECT_FALSE(IsValidPerforationPrior(Prior(), 12, 2));
  EXPECT_FALSE(IsValidPerforationPrior(PerforationPrior{}, 12, 1));
}

}  // namespace
}  // namespace vell
