// Opening, saving and creating project bundles on disk: the chain and the
// legacy file, the stored format against what a document needs, concurrent
// writers, the save-time checks and exclusive creation with its undo.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_seam.h"
#include "project/document/project_bundle_open.h"
#include "project/document/project_json.h"
#include "project/document/project_save.h"
#include "project/revision_chain_reader.h"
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

TEST(ProjectBundle, FlatFieldAssetsThatCannotBeProvenStopOpenAndSave) {
  testing::TemporaryFolder folder("vell-bundle");
  ProjectDocument d;
  d.inputInterpretationVersion = 3;
  d.flatField = {true, std::string(64, 'a'), std::string(64, 'b'), std::nullopt};
  std::string message;
  EXPECT_EQ(CommitProjectSave(folder.path(), d, &message).status, kCommitNotSaved);
  EXPECT_EQ(message, "flat-field asset cannot be verified");
  EXPECT_FALSE(fs::exists(folder.path() / "project.ktpr"));
  testing::WriteSyntheticChain(folder.path(), {JsonBytes(d)}, "KTPRV002");
  EXPECT_EQ(OpenError(folder.path()), "flat-field asset cannot be verified");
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
         d.frames.emplace_back().workspaceFrameId = "a";
         d.frames.emplace_back().workspaceFrameId = "a";
       },
       "invalid light-table workspace"},
      {"empty frame ids",
       [](ProjectDocument& d) {
         d.frames.emplace_back();
         d.frames.emplace_back();
       },
       nullptr},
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
