#include "engine/input/camera/camera_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include <libraw/libraw.h>

#include "engine/input/camera/camera_constants_for_raw.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/engine/synthetic_dng_writer.h"

namespace vell {
namespace {

CameraConstants Parse(const std::string& text, const std::string& id = "Canon EOS 5D Mark IV", unsigned w = 6000,
                      unsigned h = 4000, float iso = 100.0f, float aperture = 0.0f) {
  return ParseCameraConstantsText(text, id, w, h, iso, aperture);
}

TEST(CameraConstantsFile, EmptyPathMissingFileAndOversizedFileGiveEmptyRecord) {
  EXPECT_FALSE(ReadCameraConstants("", "Canon EOS 5D Mark IV", 1, 1, 100, 2).matched);
  testing::TempDir dir;
  EXPECT_FALSE(ReadCameraConstants(dir.File("absent.json"), "Canon EOS 5D Mark IV", 1, 1, 100, 2).matched);
  // A folder is not a regular file.
  EXPECT_FALSE(ReadCameraConstants(dir.path().string(), "Canon EOS 5D Mark IV", 1, 1, 100, 2).matched);

  const std::string entry = R"({"make_model":"Canon EOS 5D Mark IV","ranges":{"black":1024}})";
  {
    std::ofstream out(dir.File("small.json"));
    out << entry;
  }
  const CameraConstants read = ReadCameraConstants(dir.File("small.json"), "Canon EOS 5D Mark IV", 1, 1, 100, 2);
  EXPECT_TRUE(read.matched);
  EXPECT_TRUE(read.black.present);
  EXPECT_FLOAT_EQ(read.black.values[3], 1024.0f);
  {
    std::ofstream out(dir.File("big.json"));
    out << entry << std::string(kCameraConstantsFileLimit, ' ');
  }
  EXPECT_FALSE(ReadCameraConstants(dir.File("big.json"), "Canon EOS 5D Mark IV", 1, 1, 100, 2).matched);
}

TEST(CameraConstantsFile, CameraIdMatchesWholeNamesIgnoringAsciiCase) {
  const std::string file = R"({"make_model": ["Other", "CANON EOS 5D MARK IV"], "dcraw_matrix": [1,2,3,4,5,6,7,8,9]})";
  EXPECT_TRUE(Parse(file, "Canon EOS 5D Mark IV").matched);
  EXPECT_FALSE(Parse(file, "Canon EOS 5D Mark IV ").matched);
  EXPECT_FALSE(Parse(file, "Canon EOS 5D").matched);
  // An escaped quote inside a name compares with the quote character.
  const std::string quoted = R"({"make_model": "Maker \"Q\" 1", "ranges": {"black": 5}})";
  EXPECT_TRUE(Parse(quoted, "Maker \"Q\" 1").matched);
  EXPECT_FALSE(Parse(quoted, "Maker \\\"Q\\\" 1").matched);
}

TEST(CameraConstantsFile, WrapperObjectIsNeverAnEntryAndKeysStayInTheirEntry) {
  const std::string file = R"({
    "camera_constants": [
      { "make_model": "Canon EOS 5D Mark IV", "ranges": { "black": 1024 } },
      { "make_model": "Canon EOS R", "ranges": { "white": 15000 }, "dcraw_matrix": [1,2,3,4,5,6,7,8,9] }
    ]
  })";
  const CameraConstants first = Parse(file);
  EXPECT_TRUE(first.matched);
  EXPECT_TRUE(first.black.present);
  EXPECT_FALSE(first.white.present);
  EXPECT_FALSE(first.hasColorMatrix);

  const CameraConstants second = Parse(file, "Canon EOS R");
  EXPECT_TRUE(second.white.present);
  EXPECT_FALSE(second.black.present);
  EXPECT_TRUE(second.hasColorMatrix);

  // An entry nested after a non-matching candidate is still visited; an
  // unclosed file gives nothing.
  EXPECT_FALSE(Parse(R"({"make_model": "Canon EOS 5D Mark IV", "ranges": {"black": 1})").matched);
}

TEST(CameraConstantsFile, CommentsAreStrippedOutsideStringsOnly) {
  const std::string file =
      "// a { in a comment\n"
      "/* block { comment */ {\"make_model\": \"Canon EOS 5D Mark IV\", // trailing\n"
      "  \"note\": \"http://example/*x*/\", \"ranges\": {\"black\": 1024}}";
  const CameraConstants c = Parse(file);
  ASSERT_TRUE(c.matched);
  EXPECT_TRUE(c.black.present);
  EXPECT_EQ(StripJsonComments("a\"//b\"c"), "a\"//b\"c");
  EXPECT_EQ(StripJsonComments("a\"\\\"//\"b"), "a\"\\\"//\"b");
  EXPECT_EQ(StripJsonComments("x//y\nz"), "x\nz");
  EXPECT_EQ(StripJsonComments("x/*/ y */z"), "xz");
  EXPECT_EQ(StripJsonComments("x/* open"), "x");
  EXPECT_EQ(StripJsonComments("x// open"), "x");
  EXPECT_FALSE(Parse("// {\"make_model\": \"Canon EOS 5D Mark IV\"}").matched);
}

TEST(CameraConstantsFile, FindJsonValueTextForms) {
  const std::string_view text = R"({"s": "a\"b", "o": {"x": {"y": 1}}, "a": [1, [2], "]"], "n":  12.5 , "u": "open)";
  EXPECT_EQ(FindJsonValueText(text, "s").value(), R"("a\"b")");
  EXPECT_EQ(FindJsonValueText(text, "o").value(), R"({"x": {"y": 1}})");
  EXPECT_EQ(FindJsonValueText(text, "a").value(), R"([1, [2], "]"])");
  EXPECT_EQ(FindJsonValueText(text, "n").value(), "12.5 ");
  EXPECT_EQ(FindJsonValueText(text, "y").value(), "1");
  EXPECT_FALSE(FindJsonValueText(text, "u").has_value());
  EXPECT_FALSE(FindJsonValueText(text, "missing").has_value());
  EXPECT_FALSE(FindJsonValueText(R"({"o": {"p": 1)", "o").has_value());
}

TEST(CameraConstantsFile, ParseNumberListScansEveryNumber) {
  struct Case {
    const char* text;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"[1, -2.5, 3e2]", {1.0f, -2.5f, 300.0f}},
      {"abc 7 def +8", {7.0f, 8.0f}},
      {"0x10, .5", {16.0f, 0.5f}},
      {"--4", {-4.0f}},
      {"", {}},
      {"[]", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseNumberList(c.text), c.expected) << c.text;
  }
  const std::vector<float> special = ParseNumberList("inf, NaN, -Infinity");
  ASSERT_EQ(special.size(), 3u);
  EXPECT_TRUE(std::isinf(special[0]) && special[0] > 0);
  EXPECT_TRUE(std::isnan(special[1]));
  EXPECT_TRUE(std::isinf(special[2]) && special[2] < 0);
}

TEST(CameraConstantsFile, IsoLevelsChannelMappingAndOffsetBlack) {
  struct Case {
    const char* ranges;
    const char* key;
    float iso;
    bool present;
    bool offset;
    std::array<float, 4> values;
  };
  const Case cases[] = {
      {R"({"black": 1024})", "black", 100, true, false, {1024, 1024, 1024, 1024}},
      {R"({"black": [1000, 1010, 1020]})", "black", 100, true, false, {1000, 1010, 1020, 1010}},
      {R"({"black": [1, 2, 3, 4, 5]})", "black", 100, true, false, {1, 2, 3, 4}},
      {R"({"black": [1, 2]})", "black", 100, false, false, {}},
      {R"({"black": "none"})", "black", 100, false, false, {}},
      {R"({"black": 66559})", "black", 100, true, true, {1024, 1024, 1024, 1024}},
      {R"({"white": 66559})", "white", 100, true, false, {66559, 66559, 66559, 66559}},
      {R"({"white": [{"iso": [100, 200], "levels": 15000}, {"iso": 400, "levels": 15500}]})", "white", 300, true,
       false, {15000, 15000, 15000, 15000}},
      {R"({"white": [{"iso": [100, 200], "levels": 15000}, {"iso": 400, "levels": 15500}]})", "white", 390, true,
       false, {15500, 15500, 15500, 15500}},
      {R"({"white": [{"iso": 100}, {"levels": 15500}]})", "white", 100, false, false, {}},
  };
  for (const Case& c : cases) {
    const auto set = ParseIsoLevels(c.ranges, c.key, c.iso);
    ASSERT_EQ(set.has_value(), c.present) << c.ranges;
    if (!set) continue;
    EXPECT_TRUE(set->present);
    EXPECT_EQ(set->offsetEncoded, c.offset) << c.ranges;
    EXPECT_EQ(set->values, c.values) << c.ranges;
  }
}

TEST(CameraConstantsFile, ApertureScalingAndWhiteCap) {
  const std::string file = R"({"make_model": "Canon EOS 5D Mark IV", "ranges": {"white": 15000, "white_max": 16383,
      "aperture_scaling": [{"aperture": 2.0, "scale_factor": 1.01}, {"aperture": 1.4, "scale_factor": 1.2}]}})";
  const CameraConstants wide = Parse(file, "Canon EOS 5D Mark IV", 1, 1, 100, 1.4f);
  ASSERT_EQ(wide.apertureScaling.size(), 2u);
  EXPECT_FLOAT_EQ(wide.apertureScaling[0].first, 1.4f);
  EXPECT_FLOAT_EQ(wide.whiteMax, 16383.0f);
  EXPECT_FLOAT_EQ(wide.white.values[0], 16383.0f);  // 18000 capped
  EXPECT_FLOAT_EQ(Parse(file, "Canon EOS 5D Mark IV", 1, 1, 100, 2.0f).white.values[2], 15150.0f);
  EXPECT_FLOAT_EQ(Parse(file, "Canon EOS 5D Mark IV", 1, 1, 100, 2.8f).white.values[1], 15000.0f);
  EXPECT_FLOAT_EQ(Parse(file, "Canon EOS 5D Mark IV", 1, 1, 100, 0.0f).white.values[1], 15000.0f);

  const std::string single = R"({"make_model": "Canon EOS 5D Mark IV", "ranges": {"white": 15000, "white_max": 16383,
      "aperture_scaling": [{"aperture": 1.4, "scale_factor": 1.2}]}})";
  EXPECT_FLOAT_EQ(Parse(single, "Canon EOS 5D Mark IV", 1, 1, 100, 2.0f).white.values[0], 15000.0f);
}

TEST(CameraConstantsFile, MatrixMaskedAreasAndFramedRawCrop) {
  const std::string file = R"({"make_model": "Canon EOS 5DS R",
      "dcraw_matrix": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
      "masked_areas": [{"frame": [0, 0], "areas": [1, 2, 3, 4]}, {"frame": [8896, 5920], "areas": [40, 0, 5920, 96, 0, 0, 0, 0]}],
      "raw_crop": [{"frame": [0, 0], "crop": [10, 20, -30, 0]}, {"frame": [8896, 5920], "crop": [192.9, 96, 8696, 5800]}]})";
  const CameraConstants exact = Parse(file, "Canon EOS 5DS R", 8896, 5920);
  EXPECT_TRUE(exact.hasColorMatrix);
  EXPECT_FLOAT_EQ(exact.colorMatrix[8], 9.0f);
  ASSERT_EQ(exact.maskedAreas.size(), 1u);
  EXPECT_EQ(exact.maskedAreas[0], (std::array<std::int32_t, 4>{40, 0, 5920, 96}));
  EXPECT_TRUE(exact.hasRawCrop);
  EXPECT_EQ(exact.rawCrop, (std::array<std::int32_t, 4>{192, 96, 8696, 5800}));
  EXPECT_FALSE(exact.rawCropApplied);

  const CameraConstants other = Parse(file, "Canon EOS 5DS R", 8000, 5000);
  EXPECT_EQ(other.rawCrop, (std::array<std::int32_t, 4>{10, 20, -30, 0}));
  ASSERT_EQ(other.maskedAreas.size(), 1u);
  EXPECT_EQ(other.maskedAreas[0], (std::array<std::int32_t, 4>{1, 2, 3, 4}));

  const CameraConstants bad = Parse(R"({"make_model": "Canon EOS 5DS R", "dcraw_matrix": [1, 2, 3, 4, 5, 6, 7, 8],
      "raw_crop": [1, 2, 3], "masked_areas": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], "ranges": {"black": 7}})",
                                    "Canon EOS 5DS R");
  EXPECT_TRUE(bad.matched);
  EXPECT_FALSE(bad.hasColorMatrix);
  EXPECT_FALSE(bad.hasRawCrop);
  EXPECT_EQ(bad.maskedAreas.size(), 2u);
  EXPECT_TRUE(bad.black.present);  // other members still read

  EXPECT_FALSE(Parse(R"({"make_model": "X", "dcraw_matrix": [1, 2, 3, 4, nan, 6, 7, 8, 9], "raw_crop": [1, inf, 3, 4]})",
                     "X")
                   .hasColorMatrix);
  // No default frame and no exact frame: no crop.
  EXPECT_FALSE(Parse(R"({"make_model": "X", "raw_crop": [{"frame": [1, 2], "crop": [1, 2, 3, 4]}]})", "X").hasRawCrop);
}

TEST(CameraConstantsFile, BuiltForAnOpenedRawFromTheEnvironmentFile) {
  testing::TempDir dir;
  const std::string dng = dir.File("frame.dng");
  testing::SyntheticDngOptions options;
  options.make = "Vellum";
  options.model = "Synthetic One";
  options.iso = 400;
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(dng, options, &error)) << error;
  const std::string json = dir.File("camconst.json");
  {
    std::ofstream out(json);
    out << R"({"camera_constants": [{"make_model": "VELLUM Synthetic One",
        "ranges": {"black": [{"iso": 100, "levels": 10}, {"iso": 400, "levels": 40}]}}]})";
  }
  LibRaw raw;
  ASSERT_EQ(raw.open_file(dng.c_str()), LIBRAW_SUCCESS);
  CameraConstants constants;
  std::string path = "x";
  bool applied = true;
  {
    testing::ScopedEnvironmentVariable unset("KESTRINE_CAMCONST_JSON", nullptr);
    BuildCameraConstantsForRaw(constants, raw, 64, 48, &path, nullptr, &applied);
    EXPECT_FALSE(constants.matched);
    EXPECT_EQ(path, "");
    EXPECT_FALSE(applied);
  }
  testing::ScopedEnvironmentVariable set("KESTRINE_CAMCONST_JSON", json.c_str());
  BuildCameraConstantsForRaw(constants, raw, 64, 48, &path, nullptr, &applied);
  EXPECT_EQ(path, json);
  ASSERT_TRUE(constants.matched);
  EXPECT_FLOAT_EQ(constants.black.values[0], 40.0f);
}

}  // namespace
}  // namespace vell
