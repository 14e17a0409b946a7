// Opening, saving and creating project bundles on disk: the chain and the
// legacy file, the stored format against what a document needs, concurrent
// writers, the save-time checks and exclusive creation with its undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/input/flatfield/flat_field_file.h"
#include "platform/fault_seam.h"
#include "project/document/project_bundle_open.h"
#include "project/document/project_json.h"
#include "project/document/project_save.h"
#include "project/revision_chain_reader.h"
#include "tests/support/project/input_icc_fixture.h"
#include "tests/support/project/synthetic_project_roll.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> JsonBytes(const ProjectDocument& d) {
  const QByteArray json = WriteProjectJson(d);
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

ProjectDocument Reversal() {
  ProjectDocument d;
  d.name = "slides";
  d.filmType = "reversal";
  d.inputInterpretationVersion = 4;
  return d;
}

ProjectDocument Open(const fs::path& bundle) {
  ProjectDocument d;
  std::string message;
  EXPECT_TRUE(OpenProjectBundle(bundle, &d, &message)) << message;
  return d;
}

std::string OpenError(const fs::path& bundle) {
  ProjectDocument d;
  d.name = "untouched";
  std::string message;
  EXPECT_FALSE(OpenProjectBundle(bundle, &d, &message));
  EXPECT_EQ(d.name, "untouched");
  EXPECT_FALSE(CanOpenProjectBundle(bundle));
  return message;
}

// Saves and installs the new state as the controller does.
void SaveInstalled(const fs::path& bundle, ProjectDocument* d) {
  std::string message;
  const ProjectCommitResult result = CommitProjectSave(bundle, *d, &message);
  ASSERT_EQ(result.status, kCommitSaved) << message;
  d->bundleState = result.newState;
}

std::string Magic(const fs::path& file) {
  const auto bytes = testing::ReadFileBytes(file);
  return std::string(bytes.begin(), bytes.begin() + 8);
}

TEST(ProjectBundle, NewProjectSavesReopensAndMovesItsRevision) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "deep" / "Roll.kestrine";
  ProjectDocument d = testing::SyntheticRoll(3);
  SaveInstalled(bundle, &d);
  ASSERT_TRUE(fs::exists(bundle / "project.ktpr"));
  EXPECT_EQ(Magic(bundle / "project.ktpr"), "KTPRV001");
  const std::string first = GetLoadedRevisionId(d.bundleState);
  d.name = "renamed";
  SaveInstalled(bundle, &d);
  EXPECT_NE(GetLoadedRevisionId(d.bundleState), first);

  ProjectDocument reopened = Open(bundle);
  EXPECT_EQ(reopened.name, "renamed");
  EXPECT_EQ(reopened.frames, d.frames);
  EXPECT_EQ(GetLoadedRevisionId(reopened.bundleState), GetLoadedRevisionId(d.bundleState));
  EXPECT_FALSE(ProjectSaveNeedsNewBundle(reopened));
}

TEST(ProjectBundle, StaleDocumentsAreRefused) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "Roll.kestrine";
  ProjectDocument d;
  SaveInstalled(bundle, &d);
  ProjectDocument a = Open(bundle);
  ProjectDocument b = Open(bundle);
  b.name = "from B";
  SaveInstalled(bundle, &b);
  std::string message;
  a.name = "from A";
  ProjectCommitResult result = CommitProjectSave(bundle, a, &message);
  EXPECT_EQ(result.status, kCommitNotSaved);
  EXPECT_EQ(message, "project changed since load or last save; reopen before saving");
  EXPECT_EQ(Open(bundle).name, "from B");

  // The same document saved twice without adopting the first result.
  ASSERT_EQ(CommitProjectSave(bundle, b, &message).status, kCommitSaved);
  EXPECT_EQ(CommitProjectSave(bundle, b, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "project changed since load or last save; reopen before saving");

  // A document that never saw the bundle does not write over its chain.
  EXPECT_EQ(CommitProjectSave(bundle, ProjectDocument{}, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "project changed since load or last save; reopen before saving");
}

TEST(ProjectBundle, LegacyBundleOpensAndIsUpgradedByItsFirstSave) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "Old.kestrine";
  fs::create_directories(bundle);
  ProjectDocument old = testing::SyntheticRoll(2);
  old.name = "legacy";
  const auto legacyBytes = JsonBytes(old);
  testing::WriteFileBytes(bundle / "project.json", legacyBytes);

  ProjectDocument d = Open(bundle);
  ASSERT_TRUE(d.bundleState);
  EXPECT_EQ(d.bundleState->kind, kBundleKindLegacy);
  EXPECT_EQ(d.name, "legacy");
  d.name = "upgraded";
  SaveInstalled(bundle, &d);
  EXPECT_TRUE(fs::exists(bundle / "project.ktpr"));
  EXPECT_EQ(testing::ReadFileBytes(bundle / "project.json"), legacyBytes);
  ProjectDocument reopened = Open(bundle);
  EXPECT_EQ(reopened.bundleState->kind, kBundleKindChain);
  EXPECT_EQ(reopened.name, "upgraded");

  // A fresh document may not write beside a legacy file it never loaded.
  testing::TemporaryFolder other("vell-bundle");
  testing::WriteFileBytes(other.path() / "project.json", legacyBytes);
  std::string message;
  EXPECT_EQ(CommitProjectSave(other.path(), ProjectDocument{}, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "existing legacy project must be loaded before saving");
}

TEST(ProjectBundle, ChangedLegacyFileRefusesTheUpgrade) {
  testing::TemporaryFolder folder("vell-bundle");
  testing::WriteFileBytes(folder.path() / "project.json", testing::BytesOf("{\"name\":\"a\"}"));
  ProjectDocument d = Open(folder.path());
  testing::WriteFileBytes(folder.path() / "project.json", testing::BytesOf("{\"name\":\"b\"}"));
  std::string message;
  EXPECT_EQ(CommitProjectSave(folder.path(), d, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "legacy project changed since load; reopen before saving");
  EXPECT_FALSE(fs::exists(folder.path() / "project.ktpr"));
}

TEST(ProjectBundle, StoredFormatMustCarryTheDocument) {
  testing::TemporaryFolder legacy("vell-bundle");
  testing::WriteFileBytes(legacy.path() / "project.json", JsonBytes(Reversal()));
  EXPECT_EQ(OpenError(legacy.path()), "Project features require revision-format storage");

  testing::TemporaryFolder chain("vell-bundle");
  testing::WriteSyntheticChain(chain.path(), {JsonBytes(Reversal())}, "KTPRV001");
  EXPECT_EQ(OpenError(chain.path()), "Project features require a newer revision format");

  testing::TemporaryFolder both("vell-bundle");
  testing::WriteSyntheticChain(both.path(), {JsonBytes(Reversal())}, "KTPRV002");
  testing::WriteFileBytes(both.path() / "project.json", testing::BytesOf("not json"));
  EXPECT_EQ(Open(both.path()).filmType, "reversal");

  // A document that needs format 1 keeps a format-2 head's format.
  ProjectDocument d = Open(both.path());
  d.filmType = "color_ridadidi";
  d.inputInterpretationVersion = 2;
  ASSERT_EQ(RequiredRevisionFormat(d), 1);
  SaveInstalled(both.path(), &d);
  const auto* state = AsChainBundleState(d.bundleState.get());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->headFormat, 2);
  EXPECT_EQ(Magic(both.path() / ("revision-" + state->rootHash + ".ktpr")), "KTPRV002");
}

TEST(ProjectBundle, RecoveredChainOpensButTakesNoFurtherSave) {
  testing::TemporaryFolder folder("vell-bundle");
  ProjectDocument older;
  older.name = "older";
  ProjectDocument newer;
  newer.name = "newer";
  const auto hashes = testing::WriteSyntheticChain(folder.path(), {JsonBytes(older), JsonBytes(newer)});
  const fs::path damaged = folder.path() / testing::ChainFileNameAfter(hashes[0]);
  auto bytes = testing::ReadFileBytes(damaged);
  bytes[60] ^= 0x01;
  testing::WriteFileBytes(damaged, bytes);

  EXPECT_TRUE(CanOpenProjectBundle(folder.path()));
  ProjectDocument d;
  std::string message;
  ASSERT_TRUE(OpenProjectBundle(folder.path(), &d, &message));
  EXPECT_EQ(message, kRevisionRecoveredMessage);
  EXPECT_EQ(d.name, "older");
  EXPECT_TRUE(ProjectSaveNeedsNewBundle(d));
  const ProjectCommitResult result = CommitProjectSave(folder.path(), d, &message);
  EXPECT_EQ(result.status, kCommitNotSaved);
  EXPECT_TRUE(result.needsNewBundle);
  EXPECT_EQ(message, "recovered project must be saved to a new bundle");
  EXPECT_EQ(testing::ReadFileBytes(damaged), bytes);
}

TEST(ProjectBundle, OpenFailures) {
  testing::TemporaryFolder folder("vell-bundle");
  EXPECT_EQ(OpenError(folder.path() / "missing.kestrine").rfind("unsafe or unavailable directory component", 0), 0u);
  EXPECT_EQ(OpenError(folder.path()), "Cannot open project.json safely: project.json is missing");
  testing::WriteFileBytes(folder.path() / "project.json", std::vector<std::uint8_t>(8388609, ' '));
  EXPECT_EQ(OpenError(folder.path()).rfind("Cannot open project.json safely: ", 0), 0u);
  testing::WriteFileBytes(folder.path() / "project.json", testing::BytesOf("{\"filmProcess\":{\"kind\":\"color_ridadidi\","
                                                                           "\"rollResponseAlgorithm\":\"v6\"}}"));
  EXPECT_EQ(OpenError(folder.path()), "This project uses a newer or unsupported film conversion algorithm");
  std::string message;
  EXPECT_FALSE(OpenProjectBundle(folder.path(), nullptr, &message));
  EXPECT_EQ(message, "project output is missing");
}

// A flat-field correction file placed in the bundle under its identity;
// answers the reference that names it.
FlatFieldReference WriteFlatFieldAsset(const fs::path& bundle, const std::string& sensorFamily,
                                       const std::string& primary) {
  FlatFieldCalibration c;
  c.cameraMake = "Maker";
  c.cameraModel = "Model";
  c.sensorFamily = sensorFamily;
  c.rawPipelineFamily = sensorFamily == "mono" ? "technical_mono_tiff" : "standard_bayer";
  c.primaryInputSha256 = primary;
  c.visibleWidth = 600;
  c.visibleHeight = 400;
  c.gridWidth = 2;
  c.gridHeight = 2;
  c.gains.assign(12, 1.25f);
  c.confidence.assign(4, 1.0f);
  std::vector<std::uint8_t> bytes;
  std::string message;
  EXPECT_TRUE(EncodeFlatFieldFile(c, &bytes, &message)) << message;
  FlatFieldCalibration decoded;
  EXPECT_TRUE(DecodeFlatFieldFile(bytes.data(), bytes.size(), &decoded, &message)) << message;
  fs::create_directories(bundle / "assets" / "flat_field");
  testing::WriteFileBytes(bundle / "assets" / "flat_field" / (decoded.payloadSha256 + ".ktff"), bytes);
  return {true, decoded.payloadSha256, primary, std::nullopt};
}

TEST(ProjectBundle, FlatFieldAssetsAreProvenOnOpenAndSave) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "Roll.kestrine";
  ProjectDocument d;
  d.inputInterpretationVersion = 3;
  d.flatField = {true, std::string(64, 'a'), std::string(64, 'b'), std::nullopt};
  std::string message;
  EXPECT_EQ(CommitProjectSave(bundle, d, &message).status, kCommitNotSaved);
  EXPECT_FALSE(message.empty());
  EXPECT_FALSE(fs::exists(bundle / "project.ktpr"));

  d.flatField = WriteFlatFieldAsset(bundle, "bayer", std::string(64, 'b'));
  SaveInstalled(bundle, &d);
  EXPECT_EQ(Open(bundle).flatField, d.flatField);

  // The same asset named with another primary input, and a changed file.
  ProjectDocument other = d;
  other.bundleState.reset();
  other.flatField.primaryInputSha256 = std::string(64, 'c');
  const fs::path otherBundle = folder.path() / "Other.kestrine";
  fs::create_directories(otherBundle / "assets");
  fs::copy(bundle / "assets" / "flat_field", otherBundle / "assets" / "flat_field");
  EXPECT_EQ(CommitProjectSave(otherBundle, other, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "flat-field primary input identity mismatch");
  const fs::path asset = bundle / "assets" / "flat_field" / (d.flatField.assetSha256 + ".ktff");
  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(asset);
  bytes.back() ^= 1;
  testing::WriteFileBytes(asset, bytes);
  EXPECT_EQ(OpenError(bundle), "flat-field payload hash mismatch");
}

TEST(ProjectBundle, TrichromeFlatFieldAssetsMustMatchTheCaptureDomain) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "Tri.kestrine";
  ProjectDocument d;
  d.trichromeGroups.emplace_back().sensorType = "bayer";
  d.flatField.trichrome.emplace();
  d.flatField.trichrome->enabled = true;
  for (std::size_t i = 0; i < 3; ++i) {
    std::string primary(64, '0');
    primary[0] = static_cast<char>('1' + i);
    const FlatFieldReference mono = WriteFlatFieldAsset(bundle, "mono", primary);
    d.flatField.trichrome->channels[i] = {mono.assetSha256, mono.primaryInputSha256, {}};
  }
  std::string message;
  EXPECT_FALSE(VerifyTrichromeFlatFieldAssets(bundle, d, &message));
  EXPECT_EQ(message, "Trichrome flat-field asset domain mismatch");
  d.trichromeGroups.front().sensorType = "mono";
  message.clear();
  EXPECT_TRUE(VerifyTrichromeFlatFieldAssets(bundle, d, &message)) << message;
}

TEST(ProjectBundle, InputIccProfilesAreWrittenOnceAndResolvedOnOpen) {
  testing::TemporaryFolder folder("vell-bundle");
  const fs::path bundle = folder.path() / "Icc.kestrine";
  ProjectDocument d = testing::SyntheticRoll(2);
  d.inputInterpretationVersion = 3;
  testing::BindRgbInputProfile(d);
  // Both roles name one profile: one file, one shared record on open.
  d.inputColor.raw.emplace();
  d.inputColor.raw->sha256 = d.inputColor.rgb->sha256;
  d.inputColor.raw->cameraModel = "Model";
  auto both = std::make_shared<ResolvedInputIccAssets>(*d.inputIccAssets);
  both->raw = both->rgb;
  d.inputIccAssets = both;
  SaveInstalled(bundle, &d);
  const fs::path profiles = bundle / "assets" / "input_profiles";
  const fs::path file = profiles / (d.inputColor.rgb->sha256 + ".icc");
  EXPECT_EQ(testing::ReadFileBytes(file), d.inputIccAssets->rgb->profile->bytes);
  EXPECT_EQ(std::distance(fs::directory_iterator(profiles), fs::directory_iterator()), 1);

  ProjectDocument opened = Open(bundle);
  EXPECT_TRUE(InputColorRecipeEquals(opened.inputColor, d.inputColor));
  ASSERT_TRUE(opened.inputIccAssets);
  EXPECT_EQ(opened.inputIccAssets->raw, opened.inputIccAssets->rgb);
  EXPECT_EQ(opened.inputIccAssets->rgb->profile->bytes, d.inputIccAssets->rgb->profile->bytes);
  // A second save finds the identical file and reuses it.
  opened.name = "again";
  SaveInstalled(bundle, &opened);

  std::vector<std::uint8_t> bytes = testing::ReadFileBytes(file);
  bytes[200] ^= 1;
  testing::WriteFileBytes(file, bytes);
  EXPECT_EQ(OpenError(bundle), "input ICC asset is missing or invalid: anchored file digest mismatch");
  std::string message;
  EXPECT_EQ(CommitProjectSave(bundle, opened, &message).status, kCommitNotSaved);
  EXPECT_EQ(message.rfind("materialize input ICC: ", 0), 0u) << message;
  fs::remove(file);
  EXPECT_EQ(OpenError(bundle).rfind("input ICC asset is missing or invalid: ", 0), 0u);
  // The save puts the profile back from the resolved assets.
  SaveInstalled(bundle, &opened);
  EXPECT_EQ(Open(bundle).name, "again");

  std::string verify;
  EXPECT_TRUE(VerifyInputIccAssetFiles(bundle, opened.inputColor, &verify)) << verify;
  InputColorRecipe missing = opened.inputColor;
  missing.rgb->sha256 = std::string(64, 'e');
  missing.raw.reset();
  EXPECT_FALSE(VerifyInputIccAssetFiles(bundle, missing, &verify));
  EXPECT_EQ(verify.rfind("input ICC asset is missing or changed: ", 0), 0u) << verify;
}

TEST(ProjectBundle, LegacyFileWithAnInputProfileNeedsRevisionStorage) {
  testing::TemporaryFolder folder("vell-bundle");
  ProjectDocument d = Reversal();
  testing::BindRgbInputProfile(d);
  testing::WriteFileBytes(folder.path() / "project.json", JsonBytes(d));
  EXPECT_EQ(OpenError(folder.path()), "Project features require revision-format storage");
}

struct SaveCheck {
  const char* name;
  std::function<void(ProjectDocument&)> change;
  const char* message;  // null when the document passes
};

TEST(ProjectSaveChecks, FirstFailingCheckDecides) {
  const std::array<double, 8> quad{0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9};
  const std::vector<SaveCheck> rows = {
      {"fresh", [](ProjectDocument&) {}, nullptr},
      {"film type", [](ProjectDocument& d) { d.filmType = "slide"; }, "unsupported film type"},
      {"version 0", [](ProjectDocument& d) { d.inputInterpretationVersion = 0; },
       "unsupported input interpretation version"},
      {"black and white at 4",
       [](ProjectDocument& d) {
         d.filmType = "bw_ridadidi";
         d.inputInterpretationVersion = 4;
       },
       "inconsistent reversal input interpretation version"},
      {"reversal at 2",
       [](ProjectDocument& d) {
         d.filmType = "reversal";
         d.inputInterpretationVersion = 2;
       },
       nullptr},
      {"spectral binding", [](ProjectDocument& d) { d.spectralConversion.emplace(); },
       "invalid spectral conversion recipe"},
      {"spectral roll",
       [](ProjectDocument& d) {
         d.demaskMethod = "roll";
         d.rollResponseAlgorithm = "spectral_v1";
       },
       "missing spectral conversion"},
      {"spectral per frame", [](ProjectDocument& d) { d.rollResponseAlgorithm = "spectral_v1"; }, nullptr},
      {"reversal curve policy",
       [](ProjectDocument& d) {
         d.filmType = "reversal";
         d.blackWhiteFilmCurvePolicy = kPolicyOff;
       },
       "ridadidi processing is invalid for reversal images"},
      {"chart on black and white",
       [&](ProjectDocument& d) {
         d.filmType = "bw_ridadidi";
         d.frames.emplace_back().manualColorChart = quad;
       },
       "invalid manual color chart geometry"},
      {"chart clockwise", [&](ProjectDocument& d) { d.frames.emplace_back().manualColorChart = quad; }, nullptr},
      {"self-crossing chart",
       [&](ProjectDocument& d) {
         d.frames.emplace_back().manualColorChart = std::array<double, 8>{0.1, 0.1, 0.9, 0.9, 0.9, 0.1, 0.1, 0.9};
       },
       "invalid manual color chart geometry"},
      {"positive adjustment on a negative", [](ProjectDocument& d) { d.frames.emplace_back().positiveAdjust.emplace(); },
       "invalid positive adjustment domain"},
      {"trichrome flat field without groups",
       [](ProjectDocument& d) {
         d.flatField.trichrome.emplace();
         for (auto& c : d.flatField.trichrome->channels) c = {std::string(64, 'a'), std::string(64, 'b'), {}};
       },
       "invalid Trichrome flat-field recipe"},
      {"primary input without asset", [](ProjectDocument& d) { d.flatField.primaryInputSha256 = std::string(64, 'b'); },
       "invalid flat-field primary input identity"},
      {"ccm reuse without profile", [](ProjectDocument& d) { d.ccmFlatFieldReuse.emplace(); },
       "invalid CCM flat-field reuse confirmation"},
      {"workspace width 31.9",
       [](ProjectDocument& d) {
         d.frames.emplace_back().workspaceFrameId = "a";
         d.lightTableWorkspace.placements.push_back({"a", 0, 0, 31.9, 1});
       },
       "invalid light-table workspace"},
      {"workspace bounds",
       [](ProjectDocument& d) {
         d.frames.emplace_back().workspaceFrameId = "a";
         d.lightTableWorkspace.placements.push_back({"a", 0, 0, 8192, 100});
       },
       nullptr},
      {"duplicate frame ids",
       [](ProjectDocument& d) {
         ProjectFrame frame;
         frame.workspaceFrameId = "a";
         d.frames.assign(2, frame);
       },
       "invalid light-table workspace"},
      {"empty frame ids",
       [](ProjectDocument& d) {
         d.frames.emplace_back();
         d.frames.emplace_back();
       },
       nullptr},
      {"recipe version 2", [](ProjectDocument& d) { d.inputColor.version = 2; }, "input_color_recipe_version"},
      {"native basis on a single-capture roll",
       [](ProjectDocument& d) {
         d.frames.emplace_back();
         d.inputColor.rawInversionBasis = true;
       },
       nullptr},
      {"native basis on black and white",
       [](ProjectDocument& d) {
         d.filmType = "bw_ridadidi";
         d.inputColor.rawInversionBasis = true;
       },
       "camera native RGB is invalid for this project"},
      {"native basis on trichrome input",
       [](ProjectDocument& d) {
         d.frames.emplace_back();
         d.inputMode = "trichrome_rgb";
         d.inputColor.rawInversionBasis = true;
       },
       "camera native RGB is invalid for this project"},
      {"binding without resolved assets", [](ProjectDocument& d) { testing::BindRgbInputProfile(d), d.inputIccAssets.reset(); },
       "input ICC assets are unresolved"},
      {"resolved assets without a binding", [](ProjectDocument& d) { testing::BindRgbInputProfile(d), d.inputColor.rgb.reset(); },
       "input ICC assets are unresolved"},
      {"binding with its assets", [](ProjectDocument& d) { testing::BindRgbInputProfile(d); }, nullptr},
  };
  for (const SaveCheck& row : rows) {
    ProjectDocument d;
    row.change(d);
    std::string message = "stale";
    const bool ok = CheckProjectForSave(d, &message);
    EXPECT_EQ(ok, row.message == nullptr) << row.name << ": " << message;
    EXPECT_EQ(message, row.message ? row.message : "") << row.name;
  }
}

TEST(ProjectSaveChecks, JsonSizeLimitIsInclusive) {
  ProjectDocument d;
  const qsizetype base = WriteProjectJson(d).size();
  d.name = std::string(static_cast<std::size_t>(8388608 - base), 'n');
  ASSERT_EQ(WriteProjectJson(d).size(), 8388608);
  EXPECT_TRUE(CheckProjectForSave(d, nullptr));
  d.name += 'n';
  std::string message;
  EXPECT_FALSE(CheckProjectForSave(d, &message));
  EXPECT_EQ(message, "project recipe exceeds size limit");
}

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProjectBundleCreation, GuardsUndoEverythingCreated) {
  testing::TemporaryFolder folder("vell-create");
  const fs::path bundle = folder.path() / "a" / "New.kestrine";
  ProjectDocument d = testing::SyntheticRoll(2);
  std::vector<CreatedEntryGuard> created;
  std::string message;
  ProjectCommitResult result = CreateProjectBundleExclusively(bundle, &d, &created, &message);
  ASSERT_EQ(result.status, kCommitSaved) << message;
  EXPECT_EQ(d.bundleState, result.newState);
  EXPECT_EQ(created.size(), 3u);  // "a", the bundle, "project.ktpr"
  EXPECT_EQ(Entries(bundle), std::vector<std::string>{"project.ktpr"});
  EXPECT_EQ(Open(bundle).frames, d.frames);
  while (!created.empty()) created.pop_back();
  EXPECT_TRUE(Entries(folder.path()).empty());

  // Kept once dismissed; a second creation of the same path is refused.
  ProjectDocument again = testing::SyntheticRoll(1);
  ASSERT_EQ(CreateProjectBundleExclusively(bundle, &again, &created, &message).status, kCommitSaved);
  for (CreatedEntryGuard& guard : created) guard.Dismiss();
  created.clear();
  ProjectDocument third;
  EXPECT_EQ(CreateProjectBundleExclusively(bundle, &third, &created, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "project bundle was not exclusively created");
  EXPECT_EQ(CreateProjectBundleExclusively(bundle, &again, &created, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "invalid exclusive project creation");
}

TEST(ProjectBundleCreation, RefusedCommitRemovesTheDirectoryAndAnIndeterminateOneKeepsIt) {
  testing::TemporaryFolder folder("vell-create");
  std::vector<CreatedEntryGuard> created;
  std::string message;
  ProjectDocument refused;
  refused.filmType = "slide";
  const fs::path first = folder.path() / "Refused.kestrine";
  EXPECT_EQ(CreateProjectBundleExclusively(first, &refused, &created, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "unsupported film type");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(created.empty());

  const fs::path second = folder.path() / "Lost.kestrine";
  ProjectDocument d;
  {
    // The record vanishes right after it was published: the outcome cannot
    // be confirmed.
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point == "append.created") fs::remove(second / "project.ktpr");
      return 0;
    });
    EXPECT_EQ(CreateProjectBundleExclusively(second, &d, &created, &message).status, kCommitIndeterminate);
  }
  EXPECT_TRUE(fs::is_directory(second));
  EXPECT_TRUE(created.empty());
  EXPECT_FALSE(d.bundleState);
}

}  // namespace
}  // namespace vell
