// The whole persistent state of one project (one roll of film) as a plain
// value: the roll's input, its colour and film process settings, the roll
// defaults and the frames. The controller replaces it as a whole on every
// edit and hands copies to workers; copies share the bundle state handle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/color/icc/input_color_recipe.h"
#include "project/project_bundle_state.h"
#include "project/records/ccm_flat_field_reuse.h"
#include "project/records/density_anchor.h"
#include "project/records/flat_field_reference.h"
#include "project/records/perforation_prior.h"
#include "project/records/project_frame.h"
#include "project/records/stitch_input.h"
#include "project/spectral_conversion_binding.h"
#include "project/trichrome_capture_group.h"

namespace vell {

inline constexpr char kFilmTypeColorNegative[] = "color_ridadidi";
inline constexpr char kFilmTypeBlackWhite[] = "bw_ridadidi";
inline constexpr char kFilmTypeReversal[] = "reversal";

inline constexpr std::int32_t kNoExplicitDisplayView = 1;

inline constexpr std::size_t kMaxLightTablePlacements = 10000;
inline constexpr std::size_t kMaxWorkspaceFrameIdBytes = 64;

struct LightTablePlacement {
  std::string frameId;  // the `workspaceFrameId` of the frame shown
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double aspect = 0.0;  // width / height
  friend bool operator==(const LightTablePlacement&, const LightTablePlacement&) = default;
};

struct LightTableWorkspace {
  std::int32_t version = 1;
  std::vector<LightTablePlacement> placements;
  friend bool operator==(const LightTableWorkspace&, const LightTableWorkspace&) = default;
};

struct InputGroup {
  std::string mode = "roll";
  std::string role = "primary";
  std::vector<std::int32_t> frames;  // indices into the document's frames
  friend bool operator==(const InputGroup&, const InputGroup&) = default;
};

// A profile together with the camera it was made for.
struct CameraProfileBinding {
  std::string sha256;
  std::string cameraMake;
  std::string cameraModel;
  friend bool operator==(const CameraProfileBinding&, const CameraProfileBinding&) = default;
};

// Film-process policy tri-state: only kPolicyOn turns the policy on.
inline constexpr std::int32_t kPolicyNotSet = 0;
inline constexpr std::int32_t kPolicyOn = 1;
inline constexpr std::int32_t kPolicyOff = 2;

struct ProjectDocument {
  std::optional<StitchInput> stitchInput;
  std::optional<SpectralConversionBinding> spectralConversion;
  InputColorRecipe inputColor;
  // Not persisted: the input ICC profiles resolved for `inputColor` when the
  // bundle was opened. Copies share them.
  ResolvedInputIccAssetsPtr inputIccAssets;
  LightTableWorkspace lightTableWorkspace;
  // Not persisted: the bundle the document was loaded from, created in or
  // last saved into. Copies share it.
  ProjectBundleStatePtr bundleState;
  std::int32_t schemaVersion = 1;
  std::int32_t inputInterpretationVersion = 2;
  std::string name;
  std::string inputMode = "roll";
  std::string filmType = kFilmTypeColorNegative;
  std::vector<InputGroup> inputGroups;
  std::string ccmRef;
  std::string ccmProfileRef;
  std::string ccmProfileHash;
  std::optional<CcmFlatFieldReuse> ccmFlatFieldReuse;
  FlatFieldReference flatField;
  FlatFieldReferenceLocations flatFieldReferenceLocations;
  std::string captureMatchMode = "none";
  bool captureMatchValid = false;
  std::array<double, 3> captureMatchGain{1.0, 1.0, 1.0};
  std::array<double, 3> captureMatchObserved{0.0, 0.0, 0.0};
  std::string timing = "global";
  std::string demaskMethod = "perframe";
  std::string rollResponseAlgorithm = "v5";
  DensityAnchorPair densityAnchors;
  bool perFrameAutoExposure = false;
  bool blackWhiteRender = false;
  std::uint8_t neutralAdxInversePolicy = kPolicyNotSet;
  std::int32_t blackWhiteFilmCurvePolicy = kPolicyNotSet;
  bool demaskActive = false;
  bool transmittanceProtection = false;
  std::string demaskScope = "whole_roll";
  std::vector<std::int32_t> demaskSourceFrames;
  std::int32_t demaskProfileRev = 0;
  std::array<float, 4> crop{16.5f, 16.5f, 13.5f, 13.5f};  // top, bottom, left, right
  float cropRotation = 0.0f;
  bool defaultGateManual = false;
  std::optional<PerforationPrior> perforationPrior;
  float viewerGamma = 1.0f;
  std::int32_t defaultDisplayView = kDefaultDisplayView;
  std::vector<ProjectFrame> frames;
  std::vector<TrichromeCaptureGroup> trichromeGroups;
  bool rollChannelWhiteValid = false;
  std::array<double, 3> rollChannelWhite{1.0, 1.0, 1.0};

  // A colour negative roll converted by one spectral estimate for the roll;
  // such a roll must carry a spectral conversion binding.
  bool UsesSpectralColorRidadidiRoll() const;

  static std::string FlatFieldKeyOf(const FlatFieldReference& reference) { return vell::FlatFieldKeyOf(reference); }
};

// The persisted members compared one by one (the bundle state is not part of
// the content; spectral bindings compare by their members and shared
// handles).
bool SameDocumentContent(const ProjectDocument& a, const ProjectDocument& b);

// Workspace rules of its own: version 1, at most 10,000 placements with
// distinct 1..64-byte frame ids, finite positions within 1e9, widths of 32
// to 8,192 and aspects of 0.01 to 100.
bool IsValidLightTableWorkspaceRecord(const LightTableWorkspace& workspace);
// The record rules, then: every frame id at most 64 bytes and the non-empty
// ones unique, and every placement showing an existing frame.
bool IsValidLightTableWorkspace(const ProjectDocument& document);

// Colour negative, not trichrome, and not a spectral roll.
bool IsPlainSingleCaptureDocument(const ProjectDocument& document);

// 2 when the document uses anything only format-2 revision records carry,
// else 1.
int RequiredRevisionFormat(const ProjectDocument& document);

}  // namespace vell
