#include "engine/color/output/positive_output_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/color/display/hdr_display_view.h"
#include "engine/color/ocio/ocio_transform.h"

namespace vell {
namespace {

// The checks read names and keys only: transforms without processors.
std::shared_ptr<const OcioTransform> Named(std::string source, std::string destination, std::string view,
                                           std::string key) {
  auto t = std::make_shared<OcioTransform>();
  t->source = std::move(source);
  t->destination = std::move(destination);
  t->viewOrEncoding = std::move(view);
  t->key = std::move(key);
  return t;
}

PositiveOutputTarget SceneSdr(const std::string& view = "ACES 2.0 - SDR 100 nits (P3 D65)") {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputSdr;
  t.intent = kPositiveIntentSceneRelative;
  t.sourceReferral = 1;
  t.sceneOutput = Named("ACEScg", "Display P3 - Display", view, "scene-sdr");
  return t;
}

PositiveOutputTarget RenderedSdr() {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputSdr;
  t.intent = kPositiveIntentRenderedColorimetric;
  t.sourceReferral = 1;
  t.renderedSdrOutput = Named("ACEScg", "Display P3 - Display", "sdr-video", "rendered-sdr");
  return t;
}

PositiveOutputTarget SceneHdr(std::uint32_t peak = 1000) {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputHdr;
  t.intent = kPositiveIntentSceneRelative;
  t.sourceReferral = 1;
  t.hdr = 1;
  t.hdrView = {peak, 0};
  t.sceneOutput = Named("ACEScg", "ST2084-P3-D65 - Display",
                        "ACES 2.0 - HDR " + std::to_string(peak) + " nits (P3 D65)", "scene-hdr");
  return t;
}

PositiveOutputTarget RenderedHdr(std::uint32_t peak = 1000) {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputHdr;
  t.intent = kPositiveIntentRenderedColorimetric;
  t.sourceReferral = 1;
  t.hdr = 1;
  t.hdrView = {peak, 1};
  t.renderedHdrLinear = Named("ACEScg", "Linear P3-D65", "scene-linear", "to-p3");
  t.renderedHdrEncode = Named("Linear P3-D65", "ST2084-P3-D65 - Display", "hdr-video", "pq");
  return t;
}

PositiveOutputTarget Linear() {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputLinear;
  t.sourceReferral = 1;
  t.linearOutput = Named("ACEScg", "Linear Rec.2020", "scene-linear", "linear");
  return t;
}

PositiveDisplayPolicy Policy(PositiveOutputTarget scene, PositiveOutputTarget rendered) {
  PositiveDisplayPolicy p;
  p.bridge = Named("Linear Rec.2020", "ACEScg", "scene-linear", "bridge");
  p.sceneTarget = std::move(scene);
  p.renderedTarget = std::move(rendered);
  return p;
}

std::string TargetReason(const PositiveOutputTarget& t) {
  std::string reason = "stale";
  const bool ok = CheckPositiveOutputTarget(t, &reason);
  EXPECT_EQ(ok, reason.empty());
  return ok ? "accepted" : reason;
}

std::string PolicyReason(const PositiveDisplayPolicy& p) {
  std::string reason = "stale";
  return CheckPositiveDisplayPolicy(p, &reason) ? "accepted" : reason;
}

TEST(HdrDisplayView, LabelAndIntentKey) {
  EXPECT_EQ(BuildHdrDisplayViewLabel({1000, 0}), "ACES 2.0 - HDR 1000 nits (P3 D65)");
  EXPECT_THROW(BuildHdrDisplayViewLabel({1000, 1}), std::logic_error);
  EXPECT_EQ(BuildHdrIntentKey({1000, 0}),
            "hdr_intent:v1|aces2_fixed|p3_d65|st2084_pq|display_encoded|peak=1000|reference_white=203");
  EXPECT_EQ(BuildHdrIntentKey({2000, 1}),
            "hdr_intent:v2|rendered_colorimetric_norm_shoulder_v1|p3_d65|st2084_pq|display_encoded|peak=2000|"
            "reference_white=203");
}

TEST(PositiveOutputTarget, EachRefusalGivesItsReason) {
  struct Case {
    const char* name;
    PositiveOutputTarget target;
    const char* reason;
  };
  auto with = [](PositiveOutputTarget t, auto change) {
    change(t);
    return t;
  };
  const Case cases[] = {
      {"linear", Linear(), "accepted"},
      {"linear display-linear", with(Linear(), [](auto& t) { t.linearOutput = Named("ACEScg", "X", "display-linear", "k"); }), "accepted"},
      {"scene sdr p3", SceneSdr(), "accepted"},
      {"scene sdr rec709 (prefix rule)", SceneSdr("ACES 2.0 - SDR 100 nits (Rec.709)"), "accepted"},
      {"rendered sdr", RenderedSdr(), "accepted"},
      {"scene hdr 1000", SceneHdr(), "accepted"},
      {"rendered hdr", RenderedHdr(), "accepted"},
      {"referral 0", with(Linear(), [](auto& t) { t.sourceReferral = 0; }), "positive_output_source_referral_unknown"},
      {"intent 2", with(SceneSdr(), [](auto& t) { t.intent = 2; }), "positive_output_source_referral_unknown"},
      // The hdr flag is looked at before any transform: none is present here.
      {"hdr flag clear, no transforms",
       with(PositiveOutputTarget{}, [](auto& t) { t.kind = 2; t.sourceReferral = 1; t.hdrView = {1000, 1}; }),
       "positive_hdr_intent_missing"},
      {"hdr flag clear", with(SceneHdr(), [](auto& t) { t.hdr = 0; }), "positive_hdr_intent_missing"},
      {"hdr flag in bit 1 only", with(RenderedHdr(), [](auto& t) { t.hdr = 2; }), "positive_hdr_intent_missing"},
      {"rendered hdr, view not rendered", with(RenderedHdr(), [](auto& t) { t.hdrView.rendered = 0; }),
       "positive_rendered_hdr_policy_mismatch"},
      {"rendered hdr, encode missing", with(RenderedHdr(), [](auto& t) { t.renderedHdrEncode.reset(); }),
       "positive_rendered_hdr_policy_mismatch"},
      {"rendered hdr, linear to Rec.2020",
       with(RenderedHdr(), [](auto& t) { t.renderedHdrLinear = Named("ACEScg", "Linear Rec.2020", "", "k"); }),
       "positive_rendered_hdr_policy_mismatch"},
      // A rendered view on the scene pipeline must not reach the label builder.
      {"scene hdr, rendered view", with(SceneHdr(), [](auto& t) { t.hdrView.rendered = 1; }),
       "positive_scene_hdr_policy_mismatch"},
      {"scene hdr 1000, label of 2000", with(SceneHdr(), [](auto& t) { t.hdrView.peakNits = 2000; }),
       "positive_scene_hdr_policy_mismatch"},
      {"scene hdr 1000, label without (P3 D65)",
       with(SceneHdr(), [](auto& t) { t.sceneOutput = Named("ACEScg", "ST2084-P3-D65 - Display", "ACES 2.0 - HDR 1000 nits", "k"); }),
       "positive_scene_hdr_policy_mismatch"},
      {"sdr with hdr flag", with(SceneSdr(), [](auto& t) { t.hdr = 1; }), "positive_sdr_output_unavailable"},
      {"scene sdr, HDR view", SceneSdr("ACES 2.0 - HDR 1000 nits (P3 D65)"), "positive_sdr_output_unavailable"},
      {"rendered sdr, scene view", with(RenderedSdr(), [](auto& t) { t.renderedSdrOutput = Named("ACEScg", "D", "ACES 2.0 - SDR 100 nits (P3 D65)", "k"); }),
       "positive_sdr_output_unavailable"},
      {"scene sdr from Rec.2020", with(SceneSdr(), [](auto& t) { t.sceneOutput = Named("Linear Rec.2020", "D", "ACES 2.0 - SDR 100 nits (P3 D65)", "k"); }),
       "positive_sdr_output_unavailable"},
      {"linear with hdr flag", with(Linear(), [](auto& t) { t.hdr = 1; }), "positive_linear_output_unavailable"},
      {"linear sdr-video", with(Linear(), [](auto& t) { t.linearOutput = Named("ACEScg", "D", "sdr-video", "k"); }),
       "positive_linear_output_unavailable"},
      {"linear missing", with(Linear(), [](auto& t) { t.linearOutput.reset(); }), "positive_linear_output_unavailable"},
      {"kind 3", with(Linear(), [](auto& t) { t.kind = 3; }), "positive_output_target_unknown"},
      {"kind -1", with(Linear(), [](auto& t) { t.kind = -1; }), "positive_output_target_unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TargetReason(c.target), c.reason);
    EXPECT_EQ(BuildPositiveOutputKey(c.target).empty(), std::string(c.reason) != "accepted");
  }
  EXPECT_TRUE(CheckPositiveOutputTarget(Linear(), nullptr));
}

TEST(PositiveOutputTarget, OutputKeysNameTheConversions) {
  EXPECT_EQ(BuildPositiveOutputKey(Linear()), "positive_output:v1|math=strict_float_v1|source=scene_relative|target=0|linear");
  EXPECT_EQ(BuildPositiveOutputKey(SceneSdr()),
            "positive_output:v1|math=strict_float_v1|source=scene_relative|target=1|scene-sdr");
  EXPECT_EQ(BuildPositiveOutputKey(RenderedSdr()),
            "positive_output:v1|math=strict_float_v1|source=rendered_colorimetric|target=1|rendered-sdr");
  EXPECT_EQ(BuildPositiveOutputKey(SceneHdr()),
            "positive_output:v1|math=strict_float_v1|source=scene_relative|target=2|hdr_intent:v1|aces2_fixed|p3_d65|"
            "st2084_pq|display_encoded|peak=1000|reference_white=203|scene-hdr");
  EXPECT_EQ(BuildPositiveOutputKey(RenderedHdr()),
            "positive_output:v1|math=strict_float_v1|source=rendered_colorimetric|target=2|hdr_intent:v2|"
            "rendered_colorimetric_norm_shoulder_v1|p3_d65|st2084_pq|display_encoded|peak=1000|reference_white=203|"
            "to-p3|pq");
  std::string key = "k";
  AppendPositiveTransformKey(key, nullptr);
  EXPECT_EQ(key, "k");
}

TEST(PositiveDisplayPolicy, EachRefusalGivesItsReason) {
  struct Case {
    const char* name;
    PositiveDisplayPolicy policy;
    const char* reason;
  };
  auto with = [](PositiveDisplayPolicy p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"sdr pair", Policy(SceneSdr(), RenderedSdr()), "accepted"},
      {"hdr pair", Policy(SceneHdr(), RenderedHdr()), "accepted"},
      {"bridge to ACES2065-1",
       with(Policy(SceneSdr(), RenderedSdr()), [](auto& p) { p.bridge = Named("Linear Rec.2020", "ACES2065-1", "", "b"); }),
       "positive_working_bridge_domain_mismatch"},
      {"no bridge", with(Policy(SceneSdr(), RenderedSdr()), [](auto& p) { p.bridge.reset(); }),
       "positive_working_bridge_domain_mismatch"},
      {"targets swapped", Policy(RenderedSdr(), SceneSdr()), "positive_display_source_policy_missing"},
      {"rendered target without referral",
       with(Policy(SceneSdr(), RenderedSdr()), [](auto& p) { p.renderedTarget.sourceReferral = 0; }),
       "positive_display_source_policy_missing"},
      {"scene target refused", with(Policy(SceneSdr(), RenderedSdr()), [](auto& p) { p.sceneTarget.sceneOutput.reset(); }),
       "positive_sdr_output_unavailable"},
      {"rendered target refused", with(Policy(SceneHdr(), RenderedHdr()), [](auto& p) { p.renderedTarget.hdr = 0; }),
       "positive_hdr_intent_missing"},
      {"sdr and hdr", Policy(SceneSdr(), RenderedHdr()), "positive_display_target_mismatch"},
      {"peaks 1000 and 2000", Policy(SceneHdr(1000), RenderedHdr(2000)), "positive_display_peak_mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PolicyReason(c.policy), c.reason);
    EXPECT_EQ(BuildPositiveDisplaySnapshotKey(c.policy).empty(), std::string(c.reason) != "accepted");
  }
}

TEST(PositiveDisplayPolicy, SnapshotKeyPartsAreLengthPrefixed) {
  const PositiveDisplayPolicy policy = Policy(SceneSdr(), RenderedSdr());
  const std::string scene = BuildPositiveOutputKey(policy.sceneTarget);
  const std::string rendered = BuildPositiveOutputKey(policy.renderedTarget);
  EXPECT_EQ(BuildPositiveDisplaySnapshotKey(policy), "positive_display_snapshot:v1|6:bridge|" +
                                                         std::to_string(scene.size()) + ":" + scene + "|" +
                                                         std::to_string(rendered.size()) + ":" + rendered);

  // A "|" inside a part stays inside its counted bytes.
  PositiveDisplayPolicy piped = policy;
  piped.bridge = Named("Linear Rec.2020", "ACEScg", "", "b|7:x");
  piped.sceneTarget.sceneOutput = Named("ACEScg", "D", "ACES 2.0 - SDR 100 nits (P3 D65)", "s|1:y");
  const std::string pipedScene = BuildPositiveOutputKey(piped.sceneTarget);
  EXPECT_EQ(BuildPositiveDisplaySnapshotKey(piped), "positive_display_snapshot:v1|5:b|7:x|" +
                                                        std::to_string(pipedScene.size()) + ":" + pipedScene + "|" +
                                                        std::to_string(rendered.size()) + ":" + rendered);
}

}  // namespace
}  // namespace vell
