// What the record readers accept, refuse and default, from JSON text as a
// project file holds it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "project/json/auto_gate_json.h"
#include "project/json/ccm_flat_field_reuse_json.h"
#include "project/json/density_anchor_json.h"
#include "project/json/flat_field_reference_json.h"
#include "project/json/frame_member_json.h"
#include "project/json/perforation_prior_json.h"
#include "project/json/positive_adjust_json.h"
#include "project/json/stitch_input_json.h"

namespace vell {
namespace {

QJsonObject Obj(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
  return doc.object();
}

std::string Hex(char c) { return std::string(64, c); }

// Messages sent to the process log while alive.
class LogCapture {
 public:
  LogCapture() {
    messages_.clear();
    previous_ = qInstallMessageHandler(&LogCapture::Handle);
  }
  ~LogCapture() { qInstallMessageHandler(previous_); }
  const QStringList& messages() const { return messages_; }

 private:
  static void Handle(QtMsgType, const QMessageLogContext&, const QString& message) { messages_.append(message); }
  static inline QStringList messages_;
  QtMessageHandler previous_ = nullptr;
};

TEST(PositiveAdjustReader, RefusesAnyFormOutsideTheNineMembers) {
  const QJsonObject good = Obj(R"({"revision": 3, "exposureEv": 1.5, "shadows": 0, "highlights": 0, "contrast": 0,
                                   "temperatureK": 5500, "tint": 0, "saturation": 0, "curves": [[], [], [], []]})");
  const auto curves = [](const char* text) { return Obj(std::string(R"({"c": )") + text + "}").value("c"); };
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> edit;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"complete", [](QJsonObject&) {}, true},
      {"missing saturation", [](QJsonObject& o) { o.remove("saturation"); }, false},
      {"additional key", [](QJsonObject& o) { o.insert("note", ""); }, false},
      {"revision as text", [](QJsonObject& o) { o.insert("revision", "3"); }, false},
      {"revision 2", [](QJsonObject& o) { o.insert("revision", 2); }, false},
      {"exposure 1e39", [](QJsonObject& o) { o.insert("exposureEv", 1e39); }, false},
      {"exposure as text", [](QJsonObject& o) { o.insert("exposureEv", "1"); }, false},
      {"tint 150.5", [](QJsonObject& o) { o.insert("tint", 150.5); }, false},
      {"three curves", [&](QJsonObject& o) { o.insert("curves", curves("[[], [], []]")); }, false},
      {"12 points",
       [&](QJsonObject& o) {
         o.insert("curves", curves("[[[0,0],[0.1,0.1],[0.2,0.2],[0.3,0.3],[0.4,0.4],[0.5,0.5],[0.6,0.6],[0.7,0.7],"
                                   "[0.8,0.8],[0.9,0.9],[0.95,0.95],[1,1]], [], [], []]"));
       },
       true},
      {"13 points",
       [&](QJsonObject& o) {
         o.insert("curves", curves("[[[0,0],[0.1,0.1],[0.2,0.2],[0.3,0.3],[0.4,0.4],[0.5,0.5],[0.6,0.6],[0.7,0.7],"
                                   "[0.8,0.8],[0.85,0.85],[0.9,0.9],[0.95,0.95],[1,1]], [], [], []]"));
       },
       false},
      {"one-number point", [&](QJsonObject& o) { o.insert("curves", curves("[[[0], [1, 1]], [], [], []]")); }, false},
      {"number with text",
       [&](QJsonObject& o) { o.insert("curves", curves(R"([[[0, "0"], [1, 1]], [], [], []])")); }, false},
      {"well formed but one point", [&](QJsonObject& o) { o.insert("curves", curves("[[[0, 0]], [], [], []]")); },
       false},
  };
  for (const Case& c : cases) {
    QJsonObject o = good;
    c.edit(o);
    PositiveAdjust out;
    out.tint = 7;
    EXPECT_EQ(ReadPositiveAdjust(o, &out), c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(out.exposureEv, 1.5f) << c.name;
      EXPECT_EQ(out.tint, 0.0f) << c.name;
    } else {
      EXPECT_EQ(out.tint, 7.0f) << c.name << ": output untouched";
    }
  }
  PositiveAdjust out;
  EXPECT_FALSE(ReadPositiveAdjust(QJsonValue(QJsonArray{}), &out));
}

TEST(DensityAnchorReader, KeepsWhatItCanStoreAndMarksTheRestVersionZero) {
  const std::string base =
      R"("sourcePath": "/f.dng", "inputIdentity": "id", "rawDensity": [1, 2, 3], "roi": [0.1, 0.1, 0.2, 0.2])";
  struct Case {
    const char* name;
    std::string text;
    int version;
  };
  const std::vector<Case> cases = {
      {"complete", R"({"version": 1, "transmittance": [0.1, 0.01, 0.001], "validPixels": 9, )" + base + "}", 1},
      {"two transmittance entries", R"({"version": 1, "transmittance": [0.1, 0.01], "validPixels": 9, )" + base + "}",
       0},
      {"validPixels 12.5", R"({"version": 1, "transmittance": [0.1, 0.01, 0.001], "validPixels": 12.5, )" + base + "}",
       0},
      {"validPixels -1", R"({"version": 1, "transmittance": [0.1, 0.01, 0.001], "validPixels": -1, )" + base + "}", 0},
      {"validPixels 2^31",
       R"({"version": 1, "transmittance": [0.1, 0.01, 0.001], "validPixels": 2147483648, )" + base + "}", 0},
      {"version 1.5", R"({"version": 1.5, "transmittance": [0.1, 0.01, 0.001], "validPixels": 9, )" + base + "}", 0},
      {"source path not text",
       R"({"version": 1, "transmittance": [0.1, 0.01, 0.001], "validPixels": 9, "sourcePath": 5,
           "inputIdentity": "id", "rawDensity": [1, 2, 3], "roi": [0.1, 0.1, 0.2, 0.2]})",
       0},
  };
  for (const Case& c : cases) {
    const DensityAnchor a = ReadDensityAnchor(Obj(c.text));
    EXPECT_EQ(a.version, c.version) << c.name;
    EXPECT_EQ(a.rawDensity, (std::array<double, 3>{1, 2, 3})) << c.name;
    EXPECT_EQ(a.roi[2], 0.2) << c.name;
  }
  const DensityAnchor partial = ReadDensityAnchor(Obj(cases[1].text));
  EXPECT_EQ(partial.transmittance, (std::array<double, 3>{0.1, 0.01, 0.0}));
  EXPECT_EQ(partial.sourcePath, "/f.dng");
  EXPECT_EQ(partial.validPixels, 9);
}

TEST(DensityAnchorReader, PairBlocks) {
  const auto read = [](const std::string& text) { return ReadDensityAnchorPair(Obj(text).value("densityAnchors")); };
  EXPECT_EQ(read(R"({})"), DensityAnchorPair{});
  EXPECT_EQ(read(R"({"densityAnchors": {}})"), DensityAnchorPair{});
  DensityAnchorPair damaged;
  damaged.dmin = DensityAnchor{};
  damaged.dmax = DensityAnchor{};
  for (const char* text : {R"({"densityAnchors": null})", R"({"densityAnchors": {"other": 1}})",
                           R"({"densityAnchors": []})", R"({"densityAnchors": 3})"}) {
    EXPECT_EQ(read(text), damaged) << text;
  }
  const DensityAnchorPair onlyMax = read(R"({"densityAnchors": {"dmax": {"version": 2}}})");
  EXPECT_FALSE(onlyMax.dmin.has_value());
  ASSERT_TRUE(onlyMax.dmax.has_value());
  EXPECT_EQ(onlyMax.dmax->version, 0);
}

TEST(AutoGateReader, DefaultsForWrongTypes) {
  const AutoGateRecord g =
      ReadAutoGate(Obj(R"({"valid": 1, "algorithmVersion": 19.5, "top": "3", "evidence": 4, "unknown": true})"));
  EXPECT_EQ(g, AutoGateRecord{});
  EXPECT_EQ(ReadAutoGate(Obj(R"({"algorithmVersion": 19, "rejectReason": "tilt"})")).rejectReason, "tilt");
}

TEST(StitchInputReader, SchemaCountsOffsetsAndPaths) {
  struct Case {
    const char* name;
    const char* text;
    bool reads;
  };
  const std::vector<Case> cases = {
      {"two captures", R"({"schema": 1, "sources": ["a", "b"], "offsetX": 3.5, "offsetY": -2, "disconnected": true})",
       true},
      {"two captures as schema 2", R"({"schema": 2, "sources": ["a", "b"], "offsetX": 0, "offsetY": 0})", false},
      {"three captures as schema 1", R"({"schema": 1, "sources": ["a", "b", "c"], "offsetX": 0, "offsetY": 0})", false},
      {"mosaic with an offset", R"({"schema": 2, "sources": ["a", "b", "c"], "offsetX": 0, "offsetY": 0.5})", false},
      {"mosaic disconnected",
       R"({"schema": 2, "sources": ["a", "b", "c"], "offsetX": 0, "offsetY": 0, "disconnected": true})", false},
      {"one capture", R"({"schema": 1, "sources": ["a"], "offsetX": 0, "offsetY": 0})", false},
      {"nine captures",
       R"({"schema": 2, "sources": ["1","2","3","4","5","6","7","8","9"], "offsetX": 0, "offsetY": 0})", false},
      {"eight captures", R"({"schema": 2, "sources": ["1","2","3","4","5","6","7","8"], "offsetX": 0, "offsetY": 0})",
       true},
      {"equal paths", R"({"schema": 1, "sources": ["a", "a"], "offsetX": 0, "offsetY": 0})", false},
      {"empty path", R"({"schema": 1, "sources": ["a", ""], "offsetX": 0, "offsetY": 0})", false},
      {"path not text", R"({"schema": 1, "sources": ["a", 5], "offsetX": 0, "offsetY": 0})", false},
      {"no offsetX", R"({"schema": 1, "sources": ["a", "b"], "offsetY": 0})", false},
      {"offsetX 100", R"({"schema": 1, "sources": ["a", "b"], "offsetX": 100, "offsetY": 0})", true},
      {"offsetX 100.5", R"({"schema": 1, "sources": ["a", "b"], "offsetX": 100.5, "offsetY": 0})", false},
      {"schema as text", R"({"schema": "1", "sources": ["a", "b"], "offsetX": 0, "offsetY": 0})", false},
      {"not an object", R"({"stitch": 5})", false},
      {"16 flat references",
       R"({"schema": 1, "sources": ["a", "b"], "offsetX": 0, "offsetY": 0,
           "flatReferences": ["","","","","","","","","","","","","","","",""]})",
       true},
      {"17 flat references",
       R"({"schema": 1, "sources": ["a", "b"], "offsetX": 0, "offsetY": 0,
           "flatReferences": ["","","","","","","","","","","","","","","","",""]})",
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadStitchInput(Obj(c.text)).has_value(), c.reads) << c.name;
  const auto defaults = ReadStitchInput(Obj(R"({"schema": 1, "sources": ["a", "b"], "offsetX": 0, "offsetY": 0,
                                               "flatReferences": ["", 7]})"));
  ASSERT_TRUE(defaults.has_value());
  EXPECT_TRUE(defaults->automaticLens);
  EXPECT_EQ(defaults->flatReferences, (std::vector<std::string>{"", ""}));
}

PerforationPrior ValidPrior() {
  PerforationPrior p;
  p.activeEdges = 1;
  for (PerforationFloatRange* r : {&p.edgeBand, &p.blueTransmittance, &p.areaRatio, &p.widthRatio, &p.heightRatio,
                                   &p.fillRatio, &p.spacingRatio}) {
    *r = {0.25f, 0.5f};
  }
  p.rowCount = {4, 6};
  p.digest = PerforationPriorDigest(p);
  return p;
}

TEST(PerforationPriorReader, DamagedOrStalePriorsReadAsAbsent) {
  const QJsonObject good = *WritePerforationPrior(ValidPrior());
  ASSERT_TRUE(ReadPerforationPrior(good).has_value());
  struct Case {
    const char* name;
    std::function<void(QJsonObject&)> edit;
  };
  PerforationPrior stale = ValidPrior();
  stale.detectorVersion = 11;
  stale.digest = PerforationPriorDigest(stale);
  const std::vector<Case> cases = {
      {"horizontalRows as 1", [](QJsonObject& o) { o.insert("horizontalRows", 1); }},
      {"rowCount of three", [](QJsonObject& o) { o.insert("rowCount", QJsonArray{4, 5, 6}); }},
      {"rowCount 4.5", [](QJsonObject& o) { o.insert("rowCount", QJsonArray{4.5, 6}); }},
      {"digest missing", [](QJsonObject& o) { o.remove("digest"); }},
      {"edgeBand 1e39", [](QJsonObject& o) { o.insert("edgeBand", QJsonArray{0.25, 1e39}); }},
      {"activeEdges 256", [](QJsonObject& o) { o.insert("activeEdges", 256); }},
      {"detector 11 with its own digest",
       [&stale](QJsonObject& o) {
         o.insert("detectorVersion", 11);
         o.insert("digest", QString::fromStdString(stale.digest));
       }},
      {"digest of other content", [](QJsonObject& o) { o.insert("digest", QString::fromStdString(Hex('0'))); }},
      {"changed range", [](QJsonObject& o) { o.insert("fillRatio", QJsonArray{0.25, 0.75}); }},
  };
  for (const Case& c : cases) {
    QJsonObject o = good;
    c.edit(o);
    EXPECT_FALSE(ReadPerforationPrior(o).has_value()) << c.name;
  }
  EXPECT_FALSE(ReadPerforationPrior(QJsonValue(5)).has_value());
  PerforationPrior wrongDigest = ValidPrior();
  wrongDigest.digest = Hex('0');
  EXPECT_FALSE(WritePerforationPrior(wrongDigest).has_value());
}

TEST(FlatFieldReaders, TrichromeStrictAndDocumentForms) {
  const std::string role = R"({"assetSha256": ")" + Hex('1') + R"(", "primaryInputSha256": ")" + Hex('2') + R"("})";
  const auto block = [&](const std::string& first, const std::string& extra = "") {
    return Obj(R"({"enabled": true, "roles": [)" + first + "," + role + "," + role + "]" + extra + "}");
  };
  ASSERT_TRUE(ReadTrichromeFlatFieldChannels(block(role)).has_value());
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(Obj(R"({"enabled": true, "roles": [)" + role + "," + role + "]}")));
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(block(role, R"(, "note": 1)")));
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(Obj(R"({"enabled": 1, "roles": [)" + role + "," + role + "," + role +
                                                  "]}")));
  const std::string withRefs = role.substr(0, role.size() - 1);
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(block(withRefs + R"(, "references": "/a.tif"})")));
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(block(withRefs + R"(, "references": ["/a.tif", 5]})")));
  const auto refs = ReadTrichromeFlatFieldChannels(block(withRefs + R"(, "references": ["/a.tif"], "x": 1})"));
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(refs->channels[0].references, (std::vector<std::string>{"/a.tif"}));
  EXPECT_FALSE(ReadTrichromeFlatFieldChannels(block(R"({"assetSha256": ")" + Hex('A') +
                                                    R"(", "primaryInputSha256": ")" + Hex('2') + R"("})")));

  EXPECT_FALSE(ReadStrictFlatFieldReference(Obj(R"({"enabled": false, "assetSha256": ""})")));
  EXPECT_TRUE(ReadStrictFlatFieldReference(Obj(R"({"enabled": false, "assetSha256": "", "primaryInputSha256": ""})")));
  EXPECT_FALSE(ReadStrictFlatFieldReference(
      Obj(R"({"enabled": true, "assetSha256": ")" + Hex('a') + R"(", "primaryInputSha256": "", "x": 1})")));
  EXPECT_FALSE(ReadStrictFlatFieldReference(
      Obj(R"({"enabled": true, "assetSha256": ")" + Hex('a') + R"(", "primaryInputSha256": "",
              "trichrome": )" + QJsonDocument(block(role)).toJson().toStdString() + "}")));

  FlatFieldReference single;
  single.enabled = true;
  single.assetSha256 = Hex('a');
  EXPECT_TRUE(WriteFlatFieldReference(single).contains("primaryInputSha256"));
  EXPECT_FALSE(WriteDocumentFlatField(single)->contains("primaryInputSha256"));
  EXPECT_FALSE(WriteDocumentFlatField(FlatFieldReference{}).has_value());
  EXPECT_EQ(ReadDocumentFlatField(QJsonValue()), FlatFieldReference{});
  EXPECT_EQ(ReadDocumentFlatField(*WriteDocumentFlatField(single)), single);
}

TEST(FlatFieldReaders, ReferenceLocationsAreDroppedSilentlyWhenMalformed) {
  FlatFieldReference reference;
  reference.enabled = true;
  reference.assetSha256 = Hex('a');
  const auto locations = [&](int count, const std::string& asset, int emptyAt = -1) {
    QJsonArray paths;
    for (int i = 0; i < count; ++i) paths.append(i == emptyAt ? QString() : QString("/flat/%1.dng").arg(i));
    QJsonObject o;
    o.insert("assetSha256", QString::fromStdString(asset));
    o.insert("paths", paths);
    return ReadFlatFieldReferenceLocations(o, reference);
  };
  EXPECT_EQ(locations(64, Hex('a')).paths.size(), 64u);
  EXPECT_EQ(locations(64, Hex('a')).assetSha256, Hex('a'));
  EXPECT_EQ(locations(65, Hex('a')), FlatFieldReferenceLocations{});
  EXPECT_EQ(locations(3, Hex('b')), FlatFieldReferenceLocations{});
  EXPECT_EQ(locations(3, Hex('a'), 1), FlatFieldReferenceLocations{});
  EXPECT_EQ(locations(0, Hex('a')), FlatFieldReferenceLocations{});
  QJsonObject longPath;
  longPath.insert("assetSha256", QString::fromStdString(Hex('a')));
  longPath.insert("paths", QJsonArray{QString(4097, QChar('p'))});
  EXPECT_EQ(ReadFlatFieldReferenceLocations(longPath, reference), FlatFieldReferenceLocations{});

  FlatFieldReferenceLocations written{Hex('a'), {"/x.dng"}};
  EXPECT_TRUE(WriteFlatFieldReferenceLocations(written, reference).has_value());
  written.assetSha256 = Hex('b');
  EXPECT_FALSE(WriteFlatFieldReferenceLocations(written, reference).has_value());
}

TEST(CcmFlatFieldReuseReader, ExactlyFourKeysVersionOneAndAValidRecord) {
  const std::string field = R"({"enabled": true, "assetSha256": ")" + Hex('a') + R"(", "primaryInputSha256": ""})";
  const std::string empty = R"({"enabled": false, "assetSha256": "", "primaryInputSha256": ""})";
  const auto record = [&](const std::string& version, const std::string& hash, const std::string& extra = "") {
    return Obj(R"({"version": )" + version + R"(, "profileSha256": ")" + hash + R"(", "calibrationField": )" + empty +
               R"(, "acceptedField": )" + field + extra + "}");
  };
  EXPECT_TRUE(ReadCcmFlatFieldReuse(record("1", Hex('c'))).has_value());
  EXPECT_FALSE(ReadCcmFlatFieldReuse(record(R"("1")", Hex('c'))).has_value());
  EXPECT_FALSE(ReadCcmFlatFieldReuse(record("2", Hex('c'))).has_value());
  EXPECT_FALSE(ReadCcmFlatFieldReuse(record("1", Hex('c'), R"(, "note": "")")).has_value());
  EXPECT_FALSE(ReadCcmFlatFieldReuse(record("1", Hex('C'))).has_value());
  EXPECT_FALSE(ReadCcmFlatFieldReuse(
                   Obj(R"({"version": 1, "profileSha256": ")" + Hex('c') + R"(", "calibrationField": )" + field +
                       R"(, "acceptedField": )" + field + "}"))
                   .has_value());
}

TEST(FrameMemberReaders, LensBlockIsAcceptedWholeOrNotAtAll) {
  const std::string manual =
      R"("mode": "manual", "sourceUncorrected": true, "autoCrop": false, "manualAmount": 40, "zoom": 1,
         "profile": "", "revision": "")";
  const auto read = [](const std::string& block) {
    return ReadLensCorrectionJson(Obj(R"({"lensCorrection": )" + block + "}"));
  };
  // k2 of a manual amount of 40 is the float product 40 x 0.0025, written as
  // the double of that float.
  const std::string k2 = "0.09999999403953552";
  const LensCorrectionSettings manualRead =
      read(R"({"version": 2, )" + manual + R"(, "radial": [0, )" + k2 + R"(, 0, 0]})");
  EXPECT_EQ(manualRead.mode, "manual");
  EXPECT_EQ(manualRead.radial[1], 40.0f * 0.0025f);
  EXPECT_EQ(read(R"({"version": 2, )" + manual + R"(, "radial": [0, 0.1, 0, 0]})").mode, "off");  // nearest float
  for (const std::string& block : std::vector<std::string>{
           R"({"version": 2, "mode": "manual", "sourceUncorrected": true, "autoCrop": false, "manualAmount": 40,
               "radial": [0, )" + k2 + R"(, 0, 0]})",                                        // no zoom
           "{" + manual + R"(, "radial": [0, )" + k2 + R"(, 0, 0]})",                         // no version
           R"({"version": 2, )" + manual + R"(, "radial": [0, )" + k2 + R"(, 0]})",            // three coefficients
           R"({"version": 2, )" + manual + R"(, "radial": [0, ")" + k2 + R"(", 0, 0]})",       // coefficient as text
           R"({"version": 2.5, )" + manual + R"(, "radial": [0, )" + k2 + R"(, 0, 0]})",       // version not integral
       }) {
    EXPECT_EQ(read(block), LensCorrectionSettings{}) << block;
  }
  // Evidence with five focal points reads as an empty list and fails its check.
  const std::string evidence =
      R"("evidence": {"focal": 50, "cameraCrop": 1, "calibrationCrop": 1, "calibrationAspect": 1.5, "model": "poly3",
          "interpolation": "lensfun-hermite-v1", "source": "", "focalPoints": [20, 30, 60, 70, 80],
          "profileId": "x"})";
  const LensCorrectionSettings profile = read(
      R"({"version": 2, "mode": "profile", "sourceUncorrected": true, "autoCrop": true, "manualAmount": 0, "zoom": 1,
          "profile": "P", "revision": "r", "radial": [0, -0.05, 0, 0], )" + evidence + "}");
  EXPECT_EQ(profile.mode, "profile");
  EXPECT_FALSE(profile.evidence.has_value());
  const std::string goodEvidence =
      R"("evidence": {"focal": 50, "cameraCrop": 1, "calibrationCrop": 1, "calibrationAspect": 1.5, "model": "poly3",
          "interpolation": "exact", "source": "", "focalPoints": [50], "selection": 7})";
  const LensCorrectionSettings withEvidence = read(
      R"({"version": 2, "mode": "profile", "sourceUncorrected": true, "autoCrop": true, "manualAmount": 0, "zoom": 1,
          "profile": "P", "revision": "r", "radial": [0, -0.05, 0, 0], )" + goodEvidence + "}");
  ASSERT_TRUE(withEvidence.evidence.has_value());
  EXPECT_EQ(withEvidence.evidence->selection, "metadata");
  // Evidence on a manual recipe is dropped; the recipe itself is kept.
  const LensCorrectionSettings manualWithEvidence =
      read(R"({"version": 2, )" + manual + R"(, "radial": [0, )" + k2 + R"(, 0, 0], )" + goodEvidence + "}");
  EXPECT_EQ(manualWithEvidence.mode, "manual");
  EXPECT_FALSE(manualWithEvidence.evidence.has_value());
}

TEST(FrameMemberReaders, LensBlockIsWrittenOnlyWhenItChangesPixelsOrMarksTheSource) {
  LensCorrectionSettings manual;
  manual.mode = "manual";
  manual.manualAmount = 40;
  manual.radial[1] = 0.1f;
  EXPECT_TRUE(IsLensCorrectionWritten(manual));
  LensCorrectionSettings identityProfile;
  identityProfile.mode = "profile";
  EXPECT_FALSE(IsLensCorrectionWritten(identityProfile));
  identityProfile.sourceUncorrected = true;
  EXPECT_TRUE(IsLensCorrectionWritten(identityProfile));
  LensCorrectionSettings offMarked;
  offMarked.sourceUncorrected = true;
  EXPECT_TRUE(IsLensCorrectionWritten(offMarked));
  LensCorrectionSettings offWithCoefficients;
  offWithCoefficients.radial[0] = 0.2f;
  EXPECT_FALSE(IsLensCorrectionWritten(offWithCoefficients));
}

TEST(FrameMemberReaders, AdjustmentBlocks) {
  {
    LogCapture log;
    EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"contrast": 0.3}})")), FrameAdjust{});
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].toStdString(), kLegacyAdjustWarning);
  }
  LogCapture quiet;
  const FrameAdjust tint = ReadFrameAdjustJson(Obj(R"({"adjust": {"contrast": 0.3, "wbTint": 0}})"));
  EXPECT_EQ(tint.contrast, 0.3f);
  EXPECT_EQ(tint.wbTempK, 5500.0f);
  EXPECT_EQ(tint.curveDomain, 1);  // a missing domain is the legacy display domain
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "densityLlfShadows": 0.5}})")).densityLlfShadows,
            0.0f);
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "densityLlfAlgorithm": "v4_strength2",
                                                   "densityLlfShadows": 0.5}})"))
                .densityLlfShadows,
            0.5f);
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "cmy": [0.1, 0.2]}})")).cmy,
            (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "cmy": [0.1, "x", 0.3]}})")).cmy,
            (std::array<float, 3>{0.1f, 0, 0.3f}));
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "curveDomain": "density_v1"}})")).curveDomain, 0);
  // Exposure: a number, 0 by default, and 0 when it is not finite as a float.
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "exposure": -3.5}})")).exposure, -3.5f);
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "exposure": 1e39}})")).exposure, 0.0f);
  EXPECT_EQ(ReadFrameAdjustJson(Obj(R"({"adjust": {"wbTint": 0, "exposure": "2"}})")).exposure, 0.0f);
  EXPECT_FALSE(WriteFrameAdjustJson(FrameAdjust{}).contains("exposure"));
  EXPECT_TRUE(quiet.messages().isEmpty());
}

TEST(FrameMemberReaders, CurvePointLists) {
  const auto read = [](const char* text) {
    AdjustCurve points;
    ReadCurvePointsJson(Obj(std::string(R"({"c": )") + text + "}").value("c").toArray(), &points);
    return points;
  };
  // 25 numbers: twelve pairs and a 25th element.
  EXPECT_EQ(read("[0,0,0.1,0.1,0.2,0.2,0.3,0.3,0.4,0.4,0.5,0.5,0.6,0.6,0.7,0.7,0.8,0.8,0.9,0.9,0.95,0.95,1,1,7]")
                .size(),
            12u);
  EXPECT_EQ(read("[0, 0, 1]"), (AdjustCurve{{0, 0}}));
  EXPECT_EQ(read(R"(["a", 1, 1, 1])"), (AdjustCurve{{0, 1}, {1, 1}}));
  EXPECT_EQ(read("[]"), AdjustCurve{});
}

TEST(FrameMemberReaders, PerforationStates) {
  struct Case {
    const char* name;
    const char* block;
    PerforationSamples expected;
  };
  const std::vector<Case> cases = {
      {"automatic with an empty samples member",
       R"({"illuminate": true, "mode": "automatic_v2", "samples": []})", {}},
      {"automatic", R"({"illuminate": true, "mode": "automatic_v2"})", {true, kPerforationModeAutomatic, {}}},
      {"sampled and clamped", R"({"illuminate": true, "mode": "sampled", "samples": [[2, -1, 0.5]]})",
       {true, kPerforationModeSampled, {{1.0f, 0.0f, 0.25f}}}},
      {"defaults of a sample", R"({"illuminate": true, "mode": "sampled", "samples": [["x", null, 0]]})",
       {true, kPerforationModeSampled, {{0.5f, 0.5f, 0.001f}}}},
      {"not lit", R"({"illuminate": false, "mode": "sampled", "samples": [[0.5, 0.5, 0.02]]})", {}},
      {"sampled without samples", R"({"illuminate": true, "mode": "sampled", "samples": []})", {}},
      {"only the first 16 entries are looked at",
       R"({"illuminate": true, "mode": "sampled",
           "samples": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,[0.1,0.1],[0.5,0.5,0.02]]})", {}},
      {"unknown mode", R"({"illuminate": true, "mode": "Sampled", "samples": [[0.5, 0.5, 0.02]]})", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadPerforationJson(Obj(std::string(R"({"perforation": )") + c.block + "}")), c.expected) << c.name;
  }
}

TEST(FrameMemberReaders, HealingStrokeWithATextCoordinateIsSkipped) {
  const std::vector<HealingStroke> strokes = ReadHealingStrokesJson(
      Obj(R"({"healingStrokes": [{"points": [[1, "2"]], "radius": 4}, {"points": [[1, 2], [3, 4]], "radius": 4},
                                 {"points": [[1, 2, 3]], "radius": 4}, 7, {"points": [[5, 6]]}]})"));
  ASSERT_EQ(strokes.size(), 1u);
  EXPECT_EQ(strokes[0].points, (std::vector<CurvePoint>{{1, 2}, {3, 4}}));
}

}  // namespace
}  // namespace vell
