// A process killed at any file step of a save or of an exclusive creation
// leaves a bundle that opens with the old or the new document, takes the next
// save, keeps a legacy "project.json" byte for byte and is cleaned of every
// working entry.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files/durable_leftover_cleanup.h"
#include "project/document/project_bundle_open.h"
#include "project/document/project_json.h"
#include "project/document/project_save.h"
#include "tests/support/kill_at_seam.h"
#include "tests/support/project/input_icc_fixture.h"
#include "tests/support/project/synthetic_project_roll.h"
#include "tests/support/synthetic_revision_chain.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

ProjectDocument Named(const char* name) {
  ProjectDocument d = testing::SyntheticRoll(2);
  d.name = name;
  return d;
}

// The saved document binds an input profile, so every save also publishes
// the profile into the bundle.
ProjectDocument NamedWithProfile(const char* name) {
  ProjectDocument d = Named(name);
  testing::BindRgbInputProfile(d);
  return d;
}

std::vector<std::string> WorkingEntries(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("kestrine-") != std::string::npos) names.push_back(name);
  }
  return names;
}

bool SaveInto(const fs::path& bundle, ProjectDocument* d) {
  const ProjectCommitResult result = CommitProjectSave(bundle, *d);
  if (result.status != kCommitSaved) return false;
  d->bundleState = result.newState;
  return true;
}

struct Scenario {
  const char* name;
  // Prepares the bundle folder inside `parent`; answers the bundle path.
  std::function<fs::path(const fs::path& parent)> prepare;
  // The save the child makes.
  std::function<bool(const fs::path& bundle)> save;
};

TEST(ProjectSaveKill, EveryStepLeavesTheOldOrTheNewDocument) {
  const auto legacyBytes = [] {
    const QByteArray json = WriteProjectJson(Named("old"));
    return std::vector<std::uint8_t>(json.begin(), json.end());
  }();
  auto openAndSaveNew = [](const fs::path& bundle) {
    ProjectDocument d;
    if (!OpenProjectBundle(bundle, &d)) return false;
    d.name = "new";
    testing::BindRgbInputProfile(d);
    return SaveInto(bundle, &d);
  };
  const std::vector<Scenario> scenarios = {
      {"fresh bundle", [](const fs::path& parent) { return parent / "Fresh.kestrine"; },
       [](const fs::path& bundle) {
         ProjectDocument d = NamedWithProfile("new");
         return SaveInto(bundle, &d);
       }},
      {"exclusive creation", [](const fs::path& parent) { return parent / "Created.kestrine"; },
       [](const fs::path& bundle) {
         ProjectDocument d = NamedWithProfile("new");
         std::vector<CreatedEntryGuard> created;
         if (CreateProjectBundleExclusively(bundle, &d, &created).status != kCommitSaved) return false;
         for (CreatedEntryGuard& guard : created) guard.Dismiss();
         return true;
       }},
      {"legacy upgrade",
       [&](const fs::path& parent) {
         const fs::path bundle = parent / "Legacy.kestrine";
         fs::create_directories(bundle);
         testing::WriteFileBytes(bundle / "project.json", legacyBytes);
         return bundle;
       },
       openAndSaveNew},
      {"chain",
       [](const fs::path& parent) {
         const fs::path bundle = parent / "Chain.kestrine";
         ProjectDocument d = Named("older");
         EXPECT_TRUE(SaveInto(bundle, &d));
         d.name = "old";
         EXPECT_TRUE(SaveInto(bundle, &d));
         return bundle;
       },
       openAndSaveNew},
  };
  for (const Scenario& scenario : scenarios) {
    int total = 0;
    {
      testing::TemporaryFolder parent("vell-kill-save");
      const fs::path bundle = scenario.prepare(parent.path());
      total = testing::RunKilledAtSeamCall(-1, [&] { return scenario.save(bundle); });
      ASSERT_GT(total, 10) << scenario.name;
      ProjectDocument d;
      ASSERT_TRUE(OpenProjectBundle(bundle, &d));
      EXPECT_EQ(d.name, "new");
      RecordProperty(std::string("seam_calls_") + scenario.name, total);
    }
    for (int kill_at = 1; kill_at <= total; ++kill_at) {
      SCOPED_TRACE(std::string(scenario.name) + ", killed at seam call " + std::to_string(kill_at));
      testing::TemporaryFolder parent("vell-kill-save");
      const fs::path bundle = scenario.prepare(parent.path());
      const bool hadProject = CanOpenProjectBundle(bundle);
      ASSERT_EQ(testing::RunKilledAtSeamCall(kill_at, [&] { return scenario.save(bundle); }), 0);

      ProjectDocument reopened;
      std::string message;
      const bool opened = OpenProjectBundle(bundle, &reopened, &message);
      if (hadProject) {
        ASSERT_TRUE(opened) << message;
      }
      if (opened) {
        EXPECT_TRUE(message.empty()) << message;
        EXPECT_TRUE(reopened.name == "old" || reopened.name == "new") << reopened.name;
      } else {
        reopened = Named("first");  // nothing was published: a new project saves into the path
      }
      reopened.name = "next";
      EXPECT_TRUE(SaveInto(bundle, &reopened));
      ProjectDocument last;
      ASSERT_TRUE(OpenProjectBundle(bundle, &last));
      EXPECT_EQ(last.name, "next");
      if (last.inputColor.rgb) {
        ASSERT_TRUE(last.inputIccAssets && last.inputIccAssets->rgb);
        EXPECT_EQ(last.inputIccAssets->rgb->profile->bytes, testing::LinearRec2020InputProfile()->bytes);
      }
      if (fs::exists(bundle / "project.json")) {
        EXPECT_EQ(testing::ReadFileBytes(bundle / "project.json"), legacyBytes);
      }
      for (const fs::path& folder : {parent.path(), bundle, bundle / "assets", bundle / "assets" / "input_profiles"}) {
        if (!fs::exists(folder)) continue;
        ASSERT_TRUE(RemoveStaleDurableEntries(folder, std::chrono::seconds(0)));
        EXPECT_TRUE(WorkingEntries(folder).empty());
      }
    }
  }
}

}  // namespace
}  // namespace vell
