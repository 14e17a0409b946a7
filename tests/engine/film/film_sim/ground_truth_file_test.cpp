// The ground-truth file: what the writer writes reads back the same, and
// malformed files are refused with the line that is wrong.
#include "tests/support/engine/film_sim/ground_truth_file.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/support/temporary_folder.h"

namespace vell::testing::film_sim {
namespace {

TEST(FilmSimGroundTruthFile, WhatIsWrittenReadsBack) {
  RollSpec spec;
  spec.stock = CoralStock();
  spec.frames = ExposureBracket();
  spec.seed = 5;
  RollTruth truth;
  truth.stock = "coral";
  truth.seed = 5;
  for (int i = 0; i < 2; ++i) truth.frames.push_back(DescribeFrame(spec, i));
  TemporaryFolder folder("vell-truth");
  const auto path = folder.path() / "truth.txt";
  std::string error;
  ASSERT_TRUE(WriteGroundTruthFile(path, truth, &error)) << error;
  RollTruth back;
  ASSERT_TRUE(ReadGroundTruthFile(path, &back, &error)) << error;
  EXPECT_EQ(back.stock, "coral");
  EXPECT_EQ(back.seed, 5u);
  ASSERT_EQ(back.frames.size(), 2u);
  const FrameTruth& a = truth.frames[1];
  const FrameTruth& b = back.frames[1];
  EXPECT_EQ(b.file, a.file);
  EXPECT_DOUBLE_EQ(b.ev, a.ev);
  EXPECT_FLOAT_EQ(b.crop.left, a.crop.left);
  EXPECT_EQ(b.midGreyPatch, a.midGreyPatch);
  EXPECT_NEAR(b.midGreyLuminance, a.midGreyLuminance, 1e-8);
  ASSERT_EQ(b.patches.size(), a.patches.size());
  for (std::size_t i = 0; i < a.patches.size(); ++i) {
    EXPECT_EQ(b.patches[i].name, a.patches[i].name);
    EXPECT_EQ(b.patches[i].kind, a.patches[i].kind);
    EXPECT_NEAR(b.patches[i].sample.x0, a.patches[i].sample.x0, 1e-8);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(b.patches[i].labD50[c], a.patches[i].labD50[c], 1e-6);
      EXPECT_NEAR(b.patches[i].acesCg[c], a.patches[i].acesCg[c], 1e-8);
    }
  }
}

TEST(FilmSimGroundTruthFile, MalformedFilesAreRefused) {
  const std::string head = "film-sim-truth 1\nroll x 0 1\n";
  const std::string frame = "frame f.dng 0 0 5500\ncrop 1 1 1 1\nmidgrey 0 0.18\n";
  const std::string patch = "patch grey chart 0.1 0.1 0.2 0.2 50 0 0 0.18 0.18 0.18\n";
  const struct {
    const char* name;
    std::string text;
    const char* error;  // part of the message
  } rows[] = {
      {"empty", "", "empty"},
      {"wrong header", "truth 1\n", "not a version 1"},
      {"no frames", head, "no frames"},
      {"patch before frame", head + patch, "before any frame"},
      {"unknown record", head + frame + "colour 1 2 3\n", "unknown record"},
      {"rectangle outside", head + frame + "patch g chart 0.1 0.1 1.2 0.2 50 0 0 1 1 1\n", "malformed 'patch'"},
      {"empty rectangle", head + frame + "patch g chart 0.2 0.1 0.2 0.2 50 0 0 1 1 1\n", "malformed 'patch'"},
      {"unknown kind", head + frame + "patch g flat 0.1 0.1 0.2 0.2 50 0 0 1 1 1\n", "malformed 'patch'"},
      {"not a number", head + frame + "patch g chart 0.1 0.1 0.2 0.2 nan 0 0 1 1 1\n", "malformed 'patch'"},
      {"missing number", head + frame + "patch g chart 0.1 0.1 0.2 0.2 50 0 0 1 1\n", "malformed 'patch'"},
      {"trailing word", head + frame + "midgrey 0 0.18 extra\n" + patch, "unexpected"},
      {"crop of the whole frame", head + "frame f.dng 0 0 5500\ncrop 60 50 0 0\n" + patch, "malformed 'crop'"},
      {"mid-grey outside the patches", head + "frame f.dng 0 0 5500\nmidgrey 3 0.18\n" + patch, "incomplete"},
      {"frame without patches", head + frame + "frame g.dng 0 0 5500\n" + patch, "incomplete"},
      {"path in the file name", head + "frame ../f.dng 0 0 5500\n" + patch, "malformed 'frame'"},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_FALSE(ParseGroundTruth(row.text, nullptr, &error)) << row.name;
    EXPECT_NE(error.find(row.error), std::string::npos) << row.name << ": " << error;
  }
  RollTruth truth;
  std::string error;
  EXPECT_TRUE(ParseGroundTruth(head + frame + "# a comment\n" + patch, &truth, &error)) << error;
  ASSERT_EQ(truth.frames.size(), 1u);
  EXPECT_EQ(truth.frames[0].patches.size(), 1u);
}

}  // namespace
}  // namespace vell::testing::film_sim
