// The project JSON: what the writer leaves out, what the reader defaults,
// every refusal message in the order the reading steps raise them, and the
// round trip of whole documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "project/document/frame_entry_json.h"
#include "project/document/project_json.h"
#include "tests/support/project/synthetic_project_roll.h"

namespace vell {
namespace {

const std::string kSha(64, 'a');
const std::string kOtherSha(64, 'b');

QJsonObject Root(const ProjectDocument& d) { return QJsonDocument::fromJson(WriteProjectJson(d)).object(); }

QStringList SortedKeys(const QJsonObject& o) {
  QStringList keys = o.keys();
  keys.sort();
  return keys;
}

std::string ParseError(const std::string& text) {
  ProjectDocument d;
  d.name = "untouched";
  std::string error;
  EXPECT_FALSE(ParseProjectDocument(QByteArray::fromStdString(text), &d, &error)) << text;
  EXPECT_EQ(d.name, "untouched");
  return error;
}

ProjectDocument Parse(const std::string& text) {
  ProjectDocument d;
  std::string error;
  EXPECT_TRUE(ParseProjectDocument(QByteArray::fromStdString(text), &d, &error)) << text << ": " << error;
  return d;
}

ProjectDocument RoundTrip(const ProjectDocument& d) {
  ProjectDocument back;
  std::string error;
  EXPECT_TRUE(ParseProjectDocument(WriteProjectJson(d), &back, &error)) << error;
  return back;
}

TEST(ProjectJsonWriter, FreshFrameWritesOnlyItsFixedKeys) {
  const QJsonObject frame = WriteFrameJson(ProjectFrame{});
  EXPECT_EQ(SortedKeys(frame), (QStringList{"crop", "cropOverride", "demask", "displayView", "flip", "hflip", "path",
                                            "rotate", "selected"}));
  EXPECT_EQ(frame.value("displayView").toString(), "kestrine_standard_v1");
  EXPECT_EQ(frame.value("crop").toArray(), (QJsonArray{16.5, 16.5, 13.5, 13.5}));
}

TEST(ProjectJsonWriter, FreshDocumentKeysAndComputedVersions) {
  ProjectDocument d;
  QJsonObject root = Root(d);
  EXPECT_EQ(root.value("schemaVersion").toInt(), 1);
  EXPECT_EQ(root.value("inputInterpretationVersion").toInt(), 2);
  EXPECT_EQ(root.value("defaultDisplayView").toString(), "kestrine_standard_v1");
  EXPECT_EQ(root.value("filmProcess").toObject(),
            (QJsonObject{{"kind", "color_ridadidi"}, {"demaskMethod", "perframe"}}));
  EXPECT_EQ(root.value("defaultDemask").toString(), "perframe");
  for (const char* absent : {"inputColor", "spectralConversion", "flatField", "lightTableWorkspace", "trichromeInput",
                             "viewerGamma", "cropRotation", "neutralAdxInversePolicy", "transmittanceProtection"}) {
    EXPECT_FALSE(root.contains(absent)) << absent;
  }

  d.inputInterpretationVersion = 5;  // never consulted
  d.filmType = "reversal";
  EXPECT_EQ(Root(d).value("inputInterpretationVersion").toInt(), 4);
  d.filmType = "bw_ridadidi";
  d.demaskMethod = "perframe";
  root = Root(d);
  EXPECT_EQ(root.value("inputInterpretationVersion").toInt(), 2);
  EXPECT_EQ(root.value("defaultDemask").toString(), "roll");
  EXPECT_EQ(root.value("filmProcess").toObject(), (QJsonObject{{"kind", "black_white"}}));
}

TEST(ProjectJsonWriter, TrichromeRollWhiteAsBitPatternsAndSchemaVersion) {
  ProjectDocument d;
  d.trichromeGroups.emplace_back();
  d.rollChannelWhiteValid = true;
  d.rollChannelWhite = {1.0, 2.0, 0.1};
  QJsonObject root = Root(d);
  EXPECT_EQ(root.value("schemaVersion").toInt(), 2);
  const QJsonObject input = root.value("trichromeInput").toObject();
  EXPECT_EQ(input.value("rollChannelWhiteBits").toArray(),
            (QJsonArray{"3ff0000000000000", "4000000000000000", "3fb999999999999a"}));
  d.schemaVersion = 3;
  EXPECT_EQ(Root(d).value("schemaVersion").toInt(), 3);
  const ProjectDocument back = RoundTrip(d);
  EXPECT_TRUE(back.rollChannelWhiteValid);
  EXPECT_EQ(back.rollChannelWhite, d.rollChannelWhite);
}

TEST(ProjectJsonWriter, WorkspaceOnlyWhenTheDocumentNeedsFormatTwo) {
  ProjectDocument d;
  d.frames.emplace_back();
  EXPECT_FALSE(Root(d).contains("lightTableWorkspace"));
  d.frames[0].workspaceFrameId = "f0";
  d.lightTableWorkspace.placements.push_back({"f0", -5.0, 7.5, 32.0, 1.5});
  EXPECT_EQ(RequiredRevisionFormat(d), 2);
  EXPECT_TRUE(Root(d).contains("lightTableWorkspace"));
  EXPECT_EQ(RoundTrip(d).lightTableWorkspace, d.lightTableWorkspace);
}

TEST(ProjectJsonRoundTrip, SyntheticRollReadsBackEqual) {
  ProjectDocument d = testing::SyntheticRoll(36);
  d.filmType = "color_ridadidi";
  d.rollResponseAlgorithm = "chart_reference";
  d.perFrameAutoExposure = true;
  d.neutralAdxInversePolicy = kPolicyOn;
  d.demaskActive = true;
  d.demaskSourceFrames = {0, 4, 9};
  d.cropRotation = 1.25f;
  d.viewerGamma = 0.1f;
  d.captureMatchGain = {1.5, 0.75, 1.125};
  d.inputGroups.push_back({"roll", "primary", {0, 1, 2}});
  const ProjectDocument back = RoundTrip(d);
  EXPECT_TRUE(SameDocumentContent(back, d));
  EXPECT_EQ(WriteProjectJson(back), WriteProjectJson(d));
}

TEST(ProjectJsonRoundTrip, InputColorRecipeOnlyWhenItBindsSomething) {
  ProjectDocument d;
  d.frames.emplace_back();
  d.inputGroups.push_back({"roll", "primary", {0}});
  d.inputColor.rgbReferral = kRgbReferralRenderedPhoto;
  EXPECT_FALSE(Root(d).contains("inputColor"));
  EXPECT_EQ(RequiredRevisionFormat(d), 1);
  d.inputColor.rgbReferral = kRgbReferralTransparencyScan;
  d.inputColor.rawInversionBasis = true;
  d.inputInterpretationVersion = 3;
  const QJsonObject root = Root(d);
  EXPECT_EQ(root.value("inputInterpretationVersion").toInt(), 3);
  EXPECT_EQ(root.value("inputColor").toObject(),
            (QJsonObject{{"version", 1}, {"rgbReferral", "transparency_scan"}, {"rawInversionBasis", "camera_native_rgb"}}));
  EXPECT_EQ(RequiredRevisionFormat(d), 2);
  const ProjectDocument back = RoundTrip(d);
  EXPECT_TRUE(SameDocumentContent(back, d));
  EXPECT_TRUE(back.inputColor.rawInversionBasis);
  // A recipe the writer cannot store makes the whole document unwritable.
  d.inputColor.version = 2;
  EXPECT_TRUE(WriteProjectJson(d).isEmpty());
}

TEST(ProjectJsonRoundTrip, NormalisationsTheReaderMakes) {
  ProjectDocument d;
  d.frames.resize(3);
  d.neutralAdxInversePolicy = kPolicyOff;
  d.blackWhiteFilmCurvePolicy = kPolicyOff;
  d.cropRotation = 0.000005f;
  d.defaultDisplayView = 7;
  d.frames[1].displayView = 12;
  d.frames[2].displayView = 25;
  const QJsonObject root = Root(d);
  EXPECT_EQ(root.value("neutralAdxInversePolicy").toString(), "off");
  const ProjectDocument back = RoundTrip(d);
  EXPECT_EQ(back.neutralAdxInversePolicy, kPolicyNotSet);
  EXPECT_EQ(back.blackWhiteFilmCurvePolicy, kPolicyNotSet);
  EXPECT_EQ(back.cropRotation, 0.0f);
  EXPECT_EQ(back.defaultDisplayView, 6);
  EXPECT_EQ(back.frames[1].displayView, 6);
  EXPECT_EQ(back.frames[2].displayView, 0);
  ASSERT_EQ(back.inputGroups.size(), 1u);
  EXPECT_EQ(back.inputGroups[0], (InputGroup{"roll", "primary", {0, 1, 2}}));
  EXPECT_EQ(RoundTrip(back).inputGroups, back.inputGroups);
}

TEST(ProjectJsonReader, DefaultsAndLenientScalars) {
  ProjectDocument d = Parse("{}");
  EXPECT_EQ(d.defaultDisplayView, 1);
  EXPECT_EQ(d.inputInterpretationVersion, 1);
  EXPECT_FALSE(Root(d).contains("defaultDisplayView"));

  struct ViewRow {
    const char* key;
    int id;
  };
  for (const ViewRow& row : {ViewRow{"aces_sdr", 1}, {"opendrt", 0}, {"classic_print", 2}, {"kodak2383", 2},
                             {"ro3r", 6}, {"kestrine_standard_v1", 19}, {"RO3R", 1}}) {
    EXPECT_EQ(Parse(std::string("{\"defaultDisplayView\":\"") + row.key + "\"}").defaultDisplayView, row.id)
        << row.key;
  }
  d = Parse(R"({"captureMatchGain":[2,3],"captureMatchObserved":[2,"x",3],"crop":[1,null,3,4],
               "demaskSourceFrames":[3,-1,"a",5.5,7],"inputGroups":[{"frames":[0,2.5,"x"]}]})");
  EXPECT_EQ(d.captureMatchGain, (std::array<double, 3>{1, 1, 1}));
  EXPECT_EQ(d.captureMatchObserved, (std::array<double, 3>{2, 0, 3}));
  EXPECT_EQ(d.crop, (std::array<float, 4>{1, 16.5f, 3, 4}));
  EXPECT_EQ(d.demaskSourceFrames, (std::vector<std::int32_t>{3, 7}));
  ASSERT_EQ(d.inputGroups.size(), 1u);
  EXPECT_EQ(d.inputGroups[0], (InputGroup{"roll", "primary", {0, 0, 0}}));
  EXPECT_EQ(Parse(R"({"crop":[1,2,3]})").crop, (std::array<float, 4>{16.5f, 16.5f, 13.5f, 13.5f}));
  // A number that overflows single precision takes the default, so every
  // value read can be written again.
  d = Parse(R"({"crop":[1e300,2,3,4],"viewerGamma":-1e39,"frames":[{"cropRotation":1e300}]})");
  EXPECT_EQ(d.crop, (std::array<float, 4>{16.5f, 2, 3, 4}));
  EXPECT_EQ(d.viewerGamma, 1.0f);
  EXPECT_EQ(d.frames[0].cropRotation, 0.0f);

  d = Parse(R"({"trichromeInput":{"rollChannelWhiteValid":true,
               "rollChannelWhiteBits":["3ff0000000000000","4000000000000000","zz"]}})");
  EXPECT_FALSE(d.rollChannelWhiteValid);
  EXPECT_EQ(d.rollChannelWhite, (std::array<double, 3>{1, 1, 1}));
  d = Parse(R"({"trichromeInput":{"rollChannelWhiteValid":true,
               "rollChannelWhiteBits":["3ff0000000000000","4000000000000000","3fe0000000000000"]}})");
  EXPECT_TRUE(d.rollChannelWhiteValid);
  EXPECT_EQ(d.rollChannelWhite, (std::array<double, 3>{1, 2, 0.5}));
}

TEST(ProjectJsonReader, FilmProcessAndConversionMethod) {
  ProjectDocument d = Parse(R"({"filmProcess":{"kind":"color_ridadidi"},"defaultDemask":"roll"})");
  EXPECT_EQ(d.demaskMethod, "roll");
  d = Parse(R"({"filmType":"color_ridadidi","defaultDemask":"roll"})");
  EXPECT_EQ(d.demaskMethod, "roll");
  EXPECT_EQ(d.rollResponseAlgorithm, "v5");
  d = Parse(R"({"filmProcess":{"kind":"color_ridadidi","rollResponseAlgorithm":"legacy_v1",
               "perFrameAutoExposure":true}})");
  EXPECT_EQ(d.rollResponseAlgorithm, "legacy_v1");
  EXPECT_TRUE(d.perFrameAutoExposure);
  d = Parse(R"({"filmType":"bw_ridadidi","filmProcess":{"kind":"black_white"},"defaultDemask":"perframe",
               "blackWhiteRender":"digital_paper_v1"})");
  EXPECT_EQ(d.filmType, "bw_ridadidi");
  EXPECT_EQ(d.demaskMethod, "roll");
  EXPECT_TRUE(d.blackWhiteRender);
}

struct Refusal {
  const char* name;
  std::string json;
  std::string message;
};

std::string Frames(int count, const std::string& element = "{}") {
  std::string text = "[";
  for (int i = 0; i < count; ++i) text += (i ? "," : "") + element;
  return text + "]";
}

TEST(ProjectJsonReader, RefusalsInStepOrder) {
  const std::string flatPrimary = R"("flatField":{"enabled":true,"assetSha256":")" + kSha +
                                  R"(","primaryInputSha256":")" + kOtherSha + R"("})";
  const std::vector<Refusal> rows = {
      {"not json", "{", "Failed to parse project.json: unterminated object"},
      {"array root", "[]", "Failed to parse project.json: no error occurred"},
      {"huge number", R"({"viewerGamma":1e999})", "Failed to parse project.json: illegal number"},
      {"version fraction", R"({"inputInterpretationVersion":3.5})", "unsupported input interpretation version"},
      {"version text", R"({"inputInterpretationVersion":"3"})", "unsupported input interpretation version"},
      {"version null", R"({"inputInterpretationVersion":null})", "unsupported input interpretation version"},
      {"version 7", R"({"inputInterpretationVersion":7})", "unsupported input interpretation version"},
      {"bad ccm reuse", R"({"ccmFlatFieldReuse":{}})", "invalid CCM flat-field reuse confirmation"},
      {"trichrome block without v6", R"({"trichromeFlatField":{}})", "invalid Trichrome flat-field binding"},
      {"v6 without block", R"({"inputInterpretationVersion":6})", "invalid Trichrome flat-field binding"},
      {"v5 without binding", R"({"inputInterpretationVersion":5})", "invalid spectral conversion binding"},
      {"spectral binding", R"({"inputInterpretationVersion":5,"spectralConversion":{}})",
       "invalid spectral conversion binding"},
      {"reversal with mask removal", R"({"inputInterpretationVersion":4,"filmType":"reversal","demaskActive":true})",
       "ridadidi processing is invalid for reversal images"},
      {"reversal with process keys",
       R"({"inputInterpretationVersion":4,"filmProcess":{"kind":"reversal","perFrameAutoExposure":true}})",
       "ridadidi processing is invalid for reversal images"},
      {"reversal at v2", R"({"inputInterpretationVersion":2,"filmType":"reversal"})",
       "unsupported reversal input interpretation version"},
      {"v4 negative", R"({"inputInterpretationVersion":4})", "unsupported reversal input interpretation version"},
      {"null primary input", R"({"inputInterpretationVersion":3,"flatField":{"primaryInputSha256":null}})",
       "invalid flat-field primary input identity"},
      {"primary input at v2", "{\"inputInterpretationVersion\":2," + flatPrimary + "}",
       "invalid flat-field primary input identity"},
      {"recipe at v2", R"({"inputInterpretationVersion":2,"inputColor":{"version":1}})",
       "unsupported input interpretation binding: "},
      {"recipe with an unknown member", R"({"inputInterpretationVersion":4,"filmType":"reversal",
       "inputColor":{"version":1,"rgbReferral":"transparency_scan","lut":1}})",
       "unsupported input interpretation binding: input_color_recipe_unknown_field"},
      {"recipe that binds nothing", R"({"inputInterpretationVersion":3,
       "inputColor":{"version":1,"rgbReferral":"rendered_photo"}})",
       "unsupported input interpretation binding: "},
      {"recipe not an object", R"({"inputInterpretationVersion":3,"inputColor":[]})",
       "unsupported input interpretation binding: "},
      {"recipe that fails validation", R"({"inputInterpretationVersion":3,"inputColor":{"version":1,
       "rgbReferral":"rendered_photo","rgb":{"sha256":"AB","sourceDomain":"source_encoded_rgb_v1"}}})",
       "unsupported input interpretation binding: input_icc_rgb_identity"},
      {"v3 without binding", R"({"inputInterpretationVersion":3})",
       "unsupported input interpretation version without an explicit binding"},
      {"film type", R"({"filmType":"slide"})", "unsupported film type"},
      {"film process", R"({"filmProcess":[]})", "invalid film process"},
      {"process kind", R"({"filmType":"bw_ridadidi","filmProcess":{"kind":"bw_ridadidi"}})",
       "unsupported film process kind"},
      {"inconsistent kind", R"({"inputInterpretationVersion":4,"filmType":"color_ridadidi",
       "filmProcess":{"kind":"reversal"}})", "inconsistent film process kind"},
      {"50,001 frames", "{\"frames\":" + Frames(50001, "0") + "}", "project frame count exceeds limit"},
      {"input groups", "{\"inputGroups\":" + Frames(50001, "0") + "}", "project input-group count exceeds limit"},
      {"demask sources", "{\"demaskSourceFrames\":" + Frames(50001, "0") + "}",
       "project demask-source count exceeds limit"},
      {"flat field object", R"({"flatField":true})", "project flat-field recipe must be an object"},
      {"flat field asset", "{\"flatField\":{\"assetSha256\":\"" + std::string(65, 'a') + "\"}}",
       "project flat-field asset identity is invalid"},
      {"group frames", "{\"inputGroups\":[{\"frames\":" + Frames(50001, "0") + "}]}",
       "project input-group frame count exceeds limit"},
      {"trichrome sources", R"({"trichromeInput":{"groups":[{"sources":[{},{},{},{},{}]}]}})",
       "project Trichrome source count exceeds limit"},
      {"trichrome shifts", R"({"trichromeInput":{"groups":[{"alignmentShifts":[1,2,3,4,5]}]}})",
       "project Trichrome alignment count exceeds limit"},
      {"stitch input", R"({"stitchInput":7})", "invalid film stitch input recipe"},
      {"ccm reuse for another field",
       "{\"ccmProfileRef\":\"p\",\"ccmProfileHash\":\"" + kSha + "\",\"ccmFlatFieldReuse\":{\"version\":1,"
       "\"profileSha256\":\"" + kSha + "\",\"calibrationField\":{\"enabled\":true,\"assetSha256\":\"" + kOtherSha +
       "\",\"primaryInputSha256\":\"\"},\"acceptedField\":{\"enabled\":false,\"assetSha256\":\"\","
       "\"primaryInputSha256\":\"\"}},\"flatField\":{\"enabled\":true,\"assetSha256\":\"" + kSha + "\"}}",
       "invalid CCM flat-field reuse confirmation"},
      {"v6", R"({"filmProcess":{"kind":"color_ridadidi","rollResponseAlgorithm":"v6"}})",
       "This project uses a newer or unsupported film conversion algorithm"},
      {"per-frame method", R"({"filmProcess":{"kind":"color_ridadidi","rollResponseAlgorithm":"perframe"}})",
       "This project uses a newer or unsupported film conversion algorithm"},
      {"empty method", R"({"filmProcess":{"kind":"color_ridadidi","rollResponseAlgorithm":""}})",
       "This project uses a newer or unsupported film conversion algorithm"},
      {"spectral roll", R"({"filmProcess":{"kind":"color_ridadidi","demaskMethod":"roll",
       "rollResponseAlgorithm":"spectral_v1"}})", "Missing spectral conversion"},
      {"frame algorithm", R"({"frames":[{"adjust":{"densityLlfAlgorithm":"v3"}}]})",
       "Unsupported density Shadows / Highlights algorithm"},
      {"workspace not object", R"({"lightTableWorkspace":[]})", "Invalid light-table workspace"},
      {"workspace version", R"({"lightTableWorkspace":{"version":2,"placements":[]}})",
       "Unsupported light-table workspace"},
      {"workspace size", "{\"lightTableWorkspace\":{\"version\":1,\"placements\":" + Frames(10001) + "}}",
       "Unsupported light-table workspace"},
      {"placement text x", R"({"lightTableWorkspace":{"version":1,"placements":[{"frameId":"a","x":"10","y":0,
       "width":40,"aspect":1}]}})", "Invalid light-table placement"},
      {"placement frame id", R"({"lightTableWorkspace":{"version":1,"placements":[{"frameId":7,"x":0,"y":0,
       "width":40,"aspect":1}]}})", "Invalid light-table frame identity"},
      {"orphaned placement", R"({"lightTableWorkspace":{"version":1,"placements":[{"frameId":"a","x":0,"y":0,
       "width":40,"aspect":1}]}})", "Invalid or orphaned light-table workspace"},
      {"duplicate frame ids", R"({"frames":[{"workspaceFrameId":"a"},{"workspaceFrameId":"a"}]})",
       "Invalid or orphaned light-table workspace"},
  };
  for (const Refusal& row : rows) EXPECT_EQ(ParseError(row.json), row.message) << row.name;
}

TEST(ProjectJsonReader, CapsAreInclusive) {
  EXPECT_EQ(Parse("{\"frames\":" + Frames(50000) + "}").frames.size(), 50000u);
  EXPECT_EQ(Parse(R"({"trichromeInput":{"groups":[{"sources":[{},{},{},{}]}]}})").trichromeGroups.size(), 1u);
  EXPECT_EQ(Parse(R"({"inputInterpretationVersion":2.0})").inputInterpretationVersion, 2);
  const std::string primary = "{\"inputInterpretationVersion\":3,\"flatField\":{\"enabled\":true,\"assetSha256\":\"" +
                              kSha + "\",\"primaryInputSha256\":\"" + kOtherSha + "\"}}";
  EXPECT_EQ(Parse(primary).flatField.primaryInputSha256, kOtherSha);
  EXPECT_EQ(Parse(R"({"inputInterpretationVersion":4,"filmType":"reversal","filmProcess":{"kind":"reversal"}})")
                .filmType,
            "reversal");
}

TEST(FrameEntryJson, LenientKeysAndDisplayViews) {
  auto read = [](const char* text) { return ReadFrameJson(QJsonDocument::fromJson(text).object()); };
  EXPECT_EQ(read(R"({"rotate":-1})").rotate, 3);
  EXPECT_EQ(read(R"({"rotate":6})").rotate, 2);
  EXPECT_EQ(read(R"({"rotate":1.5})").rotate, 0);
  EXPECT_EQ(read(R"({"rotate":"2"})").rotate, 0);
  EXPECT_EQ(read(R"({"crop":[10,"x",12,14]})").crop, (std::array<float, 4>{10, 16.5f, 12, 14}));
  const ProjectFrame source = read(R"({"committedSource":{"size":123,"mtimeNs":"-5"}})");
  EXPECT_EQ(source.size, 0u);
  EXPECT_EQ(source.mtimeNs, -5);
  EXPECT_EQ(read(R"({"committedSource":{"size":"-5"}})").size, 0u);
  struct ViewRow {
    const char* json;
    int id;
  };
  for (const ViewRow& row : {ViewRow{R"({"displayView":"RO3R"})", 0}, {R"({"displayView":"ro3r"})", 6},
                             {R"({"displayView":"opendrt"})", 0}, {R"({})", 1}, {R"({"displayView":7})", 0},
                             {R"({"displayView":"kestrine_standard_v1"})", 19}}) {
    EXPECT_EQ(read(row.json).displayView, row.id) << row.json;
  }
  EXPECT_FALSE(read(R"({"previewPresentation":"HDR"})").hdrLook);
  EXPECT_FALSE(read(R"({"previewPresentation":"sdr","hdrLook":true})").hdrLook);
  EXPECT_TRUE(read(R"({"hdrLook":true})").hdrLook);
  EXPECT_EQ(read(R"({"neutralAdxInverseOverride":"On"})").neutralAdxInverseOverride, FrameProcessOverride::kInherit);
  EXPECT_FALSE(read(R"({"perFrameAutoExposure":"true"})").perFrameAutoExposure.has_value());
  EXPECT_EQ(read(R"({"perFrameAutoExposure":false})").perFrameAutoExposure, std::optional<bool>(false));
}

TEST(FrameEntryJson, EntryChecks) {
  const std::string chart = R"("manualColorChart":[0.1,0.1,0.9,0.1,0.9,0.9,0.1,0.9])";
  struct Row {
    const char* name;
    std::string frame;
    const char* filmType;
    bool rollStitch;
    const char* message;  // null when the entry reads
  };
  const std::string disconnected =
      R"("recipe":{"schema":1,"sources":["a","b"],"offsetX":0,"offsetY":0,"disconnected":true})";
  const std::string connected = R"("recipe":{"schema":1,"sources":["a","b"],"offsetX":0,"offsetY":0})";
  auto stitch = [](const std::string& recipe, const char* segment) {
    return "{\"stitchInput\":{" + recipe + ",\"segment\":" + segment + "}}";
  };
  const std::vector<Row> rows = {
      {"chart", "{" + chart + "}", "color_ridadidi", false, nullptr},
      {"chart on black and white", "{" + chart + "}", "bw_ridadidi", false, "Invalid manual color chart geometry"},
      {"chart of 7", R"({"manualColorChart":[0.1,0.1,0.9,0.1,0.9,0.9,0.1]})", "color_ridadidi", false,
       "Invalid manual color chart geometry"},
      {"chart null", R"({"manualColorChart":null})", "color_ridadidi", false, "Invalid manual color chart geometry"},
      {"workspace id", R"({"workspaceFrameId":3})", "color_ridadidi", false, "Invalid workspace frame identity"},
      {"reversal adjust", R"({"adjust":{}})", "reversal", false, "Invalid positive adjustment domain"},
      {"llf 1.29", R"({"adjust":{"wbTempK":0,"densityLlfAlgorithm":"v4_strength2","densityLlfShadows":1.29}})", "color_ridadidi", false,
       "Invalid density Shadows / Highlights adjustment"},
      {"llf 9/7", R"({"adjust":{"wbTempK":0,"densityLlfAlgorithm":"v4_strength2","densityLlfShadows":1.2857142857142858}})", "color_ridadidi", false,
       nullptr},
      {"disconnected segment 1", stitch(disconnected, "1"), "color_ridadidi", false, nullptr},
      {"disconnected segment 1.0", stitch(disconnected, "1.0"), "color_ridadidi", false, nullptr},
      {"disconnected segment 2", stitch(disconnected, "2"), "color_ridadidi", false, "Invalid prepared film segment"},
      {"disconnected segment -1", stitch(disconnected, "-1"), "color_ridadidi", false,
       "Invalid prepared film segment"},
      {"connected segment -1", stitch(connected, "-1"), "color_ridadidi", false, nullptr},
      {"connected segment 0", stitch(connected, "0"), "color_ridadidi", false, "Invalid prepared film segment"},
      {"segment 1.5", stitch(disconnected, "1.5"), "color_ridadidi", false, "Invalid prepared film input"},
      {"stitch with roll stitch", R"({"stitchInput":{}})", "color_ridadidi", true, "Invalid prepared film input"},
      {"stitch without recipe", R"({"stitchInput":{"segment":-1}})", "color_ridadidi", false,
       "Invalid prepared film input"},
  };
  for (const Row& row : rows) {
    std::string message;
    const auto frame = ReadFrameEntry(QJsonDocument::fromJson(QByteArray::fromStdString(row.frame)).object(),
                                      FrameEntryContext{row.filmType, row.rollStitch}, &message);
    if (row.message == nullptr) {
      EXPECT_TRUE(frame.has_value()) << row.name << ": " << message;
    } else {
      EXPECT_FALSE(frame.has_value()) << row.name;
      EXPECT_EQ(message, row.message) << row.name;
    }
  }
  std::int32_t value = 9;
  EXPECT_TRUE(ReadStrictJsonInt(QJsonValue(1.0), &value));
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(ReadStrictJsonInt(QJsonValue(1.5), &value));
  EXPECT_FALSE(ReadStrictJsonInt(QJsonValue("1"), &value));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace vell
