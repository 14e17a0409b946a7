#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <limits>
#include <string>

#include "project/trichrome_capture_group.h"

namespace vell {
namespace {

QJsonObject Parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(TrichromeCaptureGroup, ConstructorAndEmptyObjectDifferOnlyInTheArtifactForm) {
  const TrichromeCaptureGroup fresh;
  EXPECT_EQ(fresh.mode, "trichrome_rgb");
  EXPECT_EQ(fresh.groupSize, 3);
  EXPECT_EQ(fresh.logicalFrameIndex, -1);
  EXPECT_EQ(fresh.artifactFormat, "rgb16_tiff");
  EXPECT_EQ(fresh.artifactPixelType, "uint16_unorm");
  EXPECT_EQ(fresh.composeAlgoVersion, 1);

  TrichromeCaptureGroup expected = fresh;
  expected.artifactFormat = "rgbf32_npy";
  expected.artifactPixelType = "float32";
  EXPECT_EQ(ReadTrichromeCaptureGroup(QJsonObject()), expected);
}

TEST(TrichromeCaptureGroup, ReaderDefaultsFollowTheValuesReadBeforeThem) {
  struct Case {
    const char* name;
    const char* json;
    std::int32_t group_size;
    const char* color_state;
  };
  const Case cases[] = {
      {"nir mode", R"({"mode":"trichrome_rgb_nir"})", 4, "linear_trichrome_device_rgb"},
      {"nir mode with size", R"({"mode":"trichrome_rgb_nir","groupSize":3})", 3, "linear_trichrome_device_rgb"},
      {"bayer", R"({"sensorType":"bayer"})", 3, "linear_rec2020"},
      {"Bayer is not bayer", R"({"sensorType":"Bayer"})", 3, "linear_trichrome_device_rgb"},
      {"bayer with a state", R"({"sensorType":"bayer","artifactColorState":"x"})", 3, "x"},
  };
  for (const auto& c : cases) {
    const TrichromeCaptureGroup group = ReadTrichromeCaptureGroup(Parse(c.json));
    EXPECT_EQ(group.groupSize, c.group_size) << c.name;
    EXPECT_EQ(group.artifactColorState, c.color_state) << c.name;
  }
}

TEST(TrichromeCaptureGroup, WrongTypesTakeTheDefaults) {
  const TrichromeCaptureGroup group = ReadTrichromeCaptureGroup(Parse(
      R"({"groupIndex":"2","artifactWidth":2.5,"artifactHeight":4294967296,"previewMaxEdge":-7,"mode":5,
          "artifactValid":"true","previewArtifactValid":1,"alignmentApplied":true,
          "sources":[{"fileProbe":{"size":"abc"}},7,{"role":"red","fileProbe":{"size":12,"mtime":"-1","ok":true}}],
          "alignmentShifts":["x",{"role":"green","dx":"1","dy":-0.5}]})"));
  EXPECT_EQ(group.groupIndex, 0);
  EXPECT_EQ(group.artifactWidth, 0);
  EXPECT_EQ(group.artifactHeight, 0);
  EXPECT_EQ(group.previewMaxEdge, -7);
  EXPECT_EQ(group.mode, "trichrome_rgb");
  EXPECT_FALSE(group.artifactValid);
  EXPECT_FALSE(group.previewArtifactValid);
  EXPECT_TRUE(group.alignmentApplied);
  ASSERT_EQ(group.sources.size(), 3u);
  EXPECT_EQ(group.sources[0].fileProbe, SourceFileProbe{});
  EXPECT_EQ(group.sources[1], TrichromeCaptureSource{});
  EXPECT_EQ(group.sources[2].role, "red");
  EXPECT_EQ(group.sources[2].fileProbe.size, 0u);  // only texts are parsed
  EXPECT_EQ(group.sources[2].fileProbe.mtime, -1);
  EXPECT_TRUE(group.sources[2].fileProbe.ok);
  ASSERT_EQ(group.alignmentShifts.size(), 2u);
  EXPECT_EQ(group.alignmentShifts[0], TrichromeAlignmentShift{});
  EXPECT_EQ(group.alignmentShifts[1].dx, 0.0);
  EXPECT_EQ(group.alignmentShifts[1].dy, -0.5);
}

TEST(TrichromeCaptureGroup, WriteThenReadGivesAnEqualGroupWith64BitProbes) {
  TrichromeCaptureGroup group;
  group.mode = "trichrome_rgb_nir";
  group.groupSize = 4;
  group.sensorType = "bayer";
  group.artifactColorState = "linear_rec2020";
  group.artifactValid = true;
  group.artifactSig = "0123456789abcdef";
  group.importedPreviewSha256 = std::string(64, 'a');
  group.alignmentShifts = {{"red", 1.25, -2.0}, {"blue", 0.1, 3.0}};
  TrichromeCaptureSource source;
  source.role = "nir";
  source.path = "/scans/\xc3\xa9t\xc3\xa9.dng";
  source.fileProbe = {true, std::numeric_limits<std::uint64_t>::max(), -1, std::numeric_limits<std::uint64_t>::max()};
  source.sourceFileIdentity = "803:1f";
  group.sources = {source, TrichromeCaptureSource{}};

  const QJsonObject written = WriteTrichromeCaptureGroup(group);
  const QJsonObject probe = written.value("sources").toArray().at(0).toObject().value("fileProbe").toObject();
  EXPECT_EQ(probe.value("size").toString(), "18446744073709551615");
  EXPECT_EQ(probe.value("partialHash").toString(), "ffffffffffffffff");
  EXPECT_EQ(probe.value("mtime").toString(), "-1");
  EXPECT_EQ(ReadTrichromeCaptureGroup(written), group);
  // Through the text form too.
  const QJsonObject reparsed = QJsonDocument::fromJson(QJsonDocument(written).toJson()).object();
  EXPECT_EQ(ReadTrichromeCaptureGroup(reparsed), group);
}

TEST(TrichromeCaptureGroup, OptionalTextsAreWrittenOnlyWhenSet) {
  TrichromeCaptureGroup group;
  group.sources.push_back(TrichromeCaptureSource{});
  const QJsonObject written = WriteTrichromeCaptureGroup(group);
  EXPECT_FALSE(written.contains("importedPreviewSha256"));
  EXPECT_FALSE(written.contains("inputPreprocessSig"));
  const QJsonObject source = written.value("sources").toArray().at(0).toObject();
  EXPECT_FALSE(source.contains("sourceSha256"));
  EXPECT_FALSE(source.contains("sourceFileIdentity"));
  EXPECT_TRUE(source.contains("fileProbe"));
  EXPECT_EQ(written.size(), 30);
}

}  // namespace
}  // namespace vell
