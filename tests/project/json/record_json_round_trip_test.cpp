// Each record written to its JSON object and read back: unchanged, or changed
// by exactly the normalisation its reader makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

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

// Through serialised text, as a saved project would go.
QJsonObject Reparse(const QJsonObject& o) { return QJsonDocument::fromJson(QJsonDocument(o).toJson()).object(); }

QJsonObject Frame(const char* key, const QJsonValue& value) {
  QJsonObject frame;
  frame.insert(key, value);
  return Reparse(frame);
}

struct RoundTrip {
  const char* name;
  // True when the read-back record equals the expected one.
  std::function<bool()> check;
};

template <typename T>
bool Same(const T& actual, const T& expected) {
  return actual == expected;
}

AdjustCurve Points(std::size_t n) {
  AdjustCurve c;
  for (std::size_t i = 0; i < n; ++i) c.push_back({static_cast<float>(i) / 20.0f, static_cast<float>(i) / 25.0f});
  return c;
}

HealingStroke Stroke(float radius) {
  HealingStroke s;
  s.radius = radius;
  s.points = {{10.5f, 20.25f}, {30, 40}};
  return s;
}

DensityAnchor Anchor() {
  DensityAnchor a;
  a.version = 3;
  a.sourcePath = "/roll/f1.dng";
  a.inputIdentity = "raw:1";
  a.transmittance = {0.5, 0.25, 0.125};
  a.rawDensity = {0.30102999566398120, 0.6020599913279624, 0.9030899869919435};
  a.roi = {0.1, 0.2, 0.3, 0.4};
  a.validPixels = 1200;
  return a;
}

PerforationPrior Prior() {
  PerforationPrior p;
  p.activeEdges = 2;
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

LensCorrectionSettings ProfileRecipe() {
  LensCorrectionSettings s;
  s.mode = "profile";
  s.sourceUncorrected = true;
  s.radial = {0.01f, 0.02f, -0.005f, 0.001f};
  s.zoom = AutoCropZoom(s, 2, 2);
  s.profile = "Lens 50 @ 50 mm";
  s.revision = "catalogue-7";
  LensCorrectionProfile e;
  e.focal = 50;
  e.cameraCrop = 1;
  e.calibrationCrop = 1.5;
  e.calibrationAspect = 1.5;
  e.focalPoints = {35, 70};
  e.model = "ptlens";
  e.interpolation = "lensfun-hermite-v1";
  e.source = "lenses.xml";
  e.selection = "user";
  e.profileId = "lens-50";
  s.evidence = e;
  return s;
}

std::string Hex(char c) { return std::string(64, c); }

TEST(RecordJsonRoundTrip, EachRecordReadsBackAsWrittenOrAsItsReaderNormalises) {
  const std::vector<RoundTrip> cases = {
      {"positive adjustment with 12-point curves",
       [] {
         PositiveAdjust a;
         a.exposureEv = -2.5f;
         a.shadows = 0.1f;
         a.highlights = -0.3f;
         a.contrast = 0.7f;
         a.temperatureK = 6504.5f;
         a.tint = -12.25f;
         a.saturation = 0.33f;
         a.curves[0] = Points(12);
         a.curves[3] = {{0, 0}, {1, 1}};
         PositiveAdjust read;
         return ReadPositiveAdjust(Reparse(WritePositiveAdjust(a)), &read) && Same(read, a);
       }},
      {"density anchor pair",
       [] {
         DensityAnchorPair pair;
         pair.dmin = Anchor();
         pair.dmax = Anchor();
         pair.dmax->version = 1;
         return Same(ReadDensityAnchorPair(Reparse(WriteDensityAnchorPair(pair))), pair);
       }},
      {"invalid anchor kept as version 0",
       [] {
         DensityAnchor a = Anchor();
         a.inputIdentity.clear();
         DensityAnchorPair pair;
         pair.dmax = a;
         DensityAnchorPair expected = pair;
         expected.dmax->version = 0;
         return Same(ReadDensityAnchorPair(Reparse(WriteDensityAnchorPair(pair))), expected);
       }},
      {"null densityAnchors gives two version-0 anchors",
       [] {
         DensityAnchorPair expected;
         expected.dmin = DensityAnchor{};
         expected.dmax = DensityAnchor{};
         return Same(ReadDensityAnchorPair(Frame("densityAnchors", QJsonValue::Null).value("densityAnchors")),
                     expected);
       }},
      {"automatic gate without input identity",
       [] {
         AutoGateRecord g;
         g.valid = true;
         g.top = 3.5f;
         g.bottom = 4.25f;
         g.left = 1.0f / 3.0f;
         g.right = 2;
         g.rotation = -0.7f;
         g.confidence = 0.93f;
         g.evidence = "edges";
         g.sourceSha256 = Hex('d');
         g.algorithmVersion = 19;
         const QJsonObject o = WriteAutoGate(g);
         return !o.contains("inputIdentity") && Same(ReadAutoGate(Reparse(o)), g);
       }},
      {"stitch of two segments",
       [] {
         StitchInput s;
         s.sources = {"/a.dng", "/b.dng"};
         s.flatReferences = {"", "/flat.dng"};
         s.automaticLens = false;
         s.offsetX = 3.5;
         s.offsetY = -2;
         s.disconnected = true;
         const auto read = ReadStitchInput(Reparse(WriteStitchInput(s)));
         return read && Same(*read, s);
       }},
      {"mosaic of eight",
       [] {
         StitchInput s;
         for (int i = 0; i < 8; ++i) s.sources.push_back("/c" + std::to_string(i) + ".dng");
         s.flatReferences.assign(16, "/flat.dng");
         const auto read = ReadStitchInput(Reparse(WriteStitchInput(s)));
         return read && Same(*read, s);
       }},
      {"perforation prior",
       [] {
         const auto o = WritePerforationPrior(Prior());
         const auto read = o ? ReadPerforationPrior(Reparse(*o)) : std::nullopt;
         return read && Same(*read, Prior());
       }},
      {"strict flat-field reference with trichrome loses reference lists",
       [] {
         FlatFieldReference r;
         r.trichrome = TrichromeFlatFieldChannels{};
         r.trichrome->enabled = true;
         for (auto& c : r.trichrome->channels) {
           c.assetSha256 = Hex('1');
           c.primaryInputSha256 = Hex('2');
           c.references = {"/flat-r.tif"};
         }
         FlatFieldReference expected = r;
         for (auto& c : expected.trichrome->channels) c.references.clear();
         const auto read = ReadStrictFlatFieldReference(Reparse(WriteFlatFieldReference(r)));
         return read && Same(*read, expected) && FlatFieldKeyOf(*read) == FlatFieldKeyOf(r);
       }},
      {"document trichrome block keeps its reference lists",
       [] {
         TrichromeFlatFieldChannels t;
         for (auto& c : t.channels) {
           c.assetSha256 = Hex('7');
           c.primaryInputSha256 = Hex('8');
           c.references = {"/a.tif", "/b.tif"};
         }
         const auto read = ReadTrichromeFlatFieldChannels(Reparse(WriteTrichromeFlatFieldChannels(t, true)));
         return read && Same(*read, t);
       }},
      {"CCM reuse",
       [] {
         CcmFlatFieldReuse r;
         r.profileSha256 = Hex('c');
         r.calibrationField.enabled = true;
         r.calibrationField.assetSha256 = Hex('a');
         r.acceptedField.enabled = true;
         r.acceptedField.assetSha256 = Hex('a');
         r.acceptedField.primaryInputSha256 = Hex('b');
         const auto read = ReadCcmFlatFieldReuse(Reparse(WriteCcmFlatFieldReuse(r)));
         return read && Same(*read, r);
       }},
      {"lens profile recipe with evidence",
       [] {
         const LensCorrectionSettings s = ProfileRecipe();
         return IsValidLensGeometryRecipe(s) && IsLensCorrectionWritten(s) &&
                Same(ReadLensCorrectionJson(Frame("lensCorrection", WriteLensCorrectionJson(s))), s);
       }},
      {"invalid lens recipe reads back as the default",
       [] {
         LensCorrectionSettings s = ProfileRecipe();
         s.revision.clear();
         return Same(ReadLensCorrectionJson(Frame("lensCorrection", WriteLensCorrectionJson(s))),
                     LensCorrectionSettings{});
       }},
      {"adjustment with curves, density pair and exposure",
       [] {
         FrameAdjust a;
         a.exposure = -1.5f;
         a.contrast = 0.2f;
         a.saturation = -0.1f;
         a.toneEqualizerShadows = 0.4f;
         a.toneEqualizerHighlights = -0.4f;
         a.densityLlfShadows = 1.25f;
         a.densityMaster = 0.05f;
         a.densityGain = 1.1f;
         a.cmy = {0.1f, -0.2f, 0.3f};
         a.wbTempK = 4800;
         a.wbTint = 3;
         a.curve = Points(12);
         a.curveB = {{0, 0.1f}, {1, 0.9f}};
         a.curveDomain = 1;
         return Same(ReadFrameAdjustJson(Frame("adjust", WriteFrameAdjustJson(a))), a);
       }},
      {"adjustment differing from neutral only in exposure",
       [] {
         FrameAdjust a;
         a.exposure = 0.75f;
         return !FrameAdjust::IsNeutral(a) && Same(ReadFrameAdjustJson(Frame("adjust", WriteFrameAdjustJson(a))), a);
       }},
      {"curve of 13 points keeps its first 12",
       [] {
         FrameAdjust a;
         a.curveR = Points(13);
         FrameAdjust expected = a;
         expected.curveR.pop_back();
         return Same(ReadFrameAdjustJson(Frame("adjust", WriteFrameAdjustJson(a))), expected);
       }},
      {"perforation off",
       [] {
         return Same(ReadPerforationJson(Frame("perforation", WritePerforationJson({}))), PerforationSamples{});
       }},
      {"perforation automatic",
       [] {
         PerforationSamples p{true, kPerforationModeAutomatic, {}};
         return Same(ReadPerforationJson(Frame("perforation", WritePerforationJson(p))), p);
       }},
      {"perforation sampled with 20 samples keeps 16",
       [] {
         PerforationSamples p{true, kPerforationModeSampled, {}};
         for (int i = 0; i < 20; ++i) p.samples.push_back({0.05f * static_cast<float>(i), 0.5f, 0.01f});
         PerforationSamples expected = p;
         expected.samples.resize(16);
         return Same(ReadPerforationJson(Frame("perforation", WritePerforationJson(p))), expected);
       }},
      {"perforation in no state reads as off",
       [] {
         PerforationSamples p{true, kPerforationModeAutomatic, {{0.5f, 0.5f, 0.02f}}};
         return Same(ReadPerforationJson(Frame("perforation", WritePerforationJson(p))), PerforationSamples{});
       }},
      {"512 strokes with an invalid one dropped",
       [] {
         std::vector<HealingStroke> strokes(512, Stroke(12));
         strokes[7].radius = 0.5f;
         std::vector<HealingStroke> expected = strokes;
         expected.erase(expected.begin() + 7);
         return Same(ReadHealingStrokesJson(Frame("healingStrokes", WriteHealingStrokesJson(strokes))), expected);
       }},
      {"513 strokes read as none",
       [] {
         const std::vector<HealingStroke> strokes(513, Stroke(12));
         return ReadHealingStrokesJson(Frame("healingStrokes", WriteHealingStrokesJson(strokes))).empty();
       }},
      {"stroke of 256 points kept, 257 dropped",
       [] {
         HealingStroke full = Stroke(4);
         full.points.assign(256, {5, 5});
         HealingStroke over = full;
         over.points.push_back({6, 6});
         const std::vector<HealingStroke> strokes{over, full};
         return Same(ReadHealingStrokesJson(Frame("healingStrokes", WriteHealingStrokesJson(strokes))),
                     std::vector<HealingStroke>{full});
       }},
  };
  for (const RoundTrip& c : cases) EXPECT_TRUE(c.check()) << c.name;
}

}  // namespace
}  // namespace vell
