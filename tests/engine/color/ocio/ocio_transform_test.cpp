#include "engine/color/ocio/ocio_transform.h"

#include <OpenColorIO/OpenColorIO.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <stdexcept>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_color_space_queries.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "foundation/diagnostics/structured_event_log.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

std::string ThrownMessage(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

cv::Vec3f ApplyOne(const OcioTransform& t, cv::Vec3f rgb) {
  cv::Mat image(1, 1, CV_32FC3, cv::Scalar(rgb[0], rgb[1], rgb[2]));
  EXPECT_TRUE(ApplyOcioCpuInPlace(t.cpuProcessor, image));
  return image.at<cv::Vec3f>(0, 0);
}

TEST(OcioTransform, DisplayProcessorRecordAndKey) {
  auto t = BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kodak 2383 (Rec.709)");
  EXPECT_EQ(t->source, "ACEScg");
  EXPECT_EQ(t->destination, "sRGB - Display");
  EXPECT_EQ(t->viewOrEncoding, "Kodak 2383 (Rec.709)");
  EXPECT_EQ(t->key, std::string("ACEScg|sRGB - Display|Kodak 2383 (Rec.709)|ocio=") + t->processor->getCacheID());
  // Equal requests give interchangeable conversions under equal keys.
  EXPECT_EQ(BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kodak 2383 (Rec.709)")->key, t->key);
  EXPECT_NE(BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Fujifilm 3513DI (Rec.709)")->key, t->key);
}

TEST(OcioTransform, ViewMissingOnTheDisplayIsRenderedElsewhereAndConverted) {
  const std::string view = "ACES 2.0 - HDR 1000 nits (P3 D65)";
  auto t = BuildOcioDisplayProcessor(kConfig, "ACEScg", "Display P3 - Display", view);
  EXPECT_EQ(t->destination, "Display P3 - Display");
  EXPECT_EQ(t->viewOrEncoding, view);
  EXPECT_EQ(t->key.rfind("ACEScg|Display P3 - Display|" + view + "|ocio=", 0), 0u);
  // sRGB does not offer the view either: the first display that does renders it.
  auto onHdr = BuildOcioDisplayProcessor(kConfig, "ACEScg", "Display P3 HDR - Display", view);
  auto toP3 = CreateOcioColorSpaceTransform(kConfig, "Display P3 HDR - Display", "Display P3 - Display");
  for (cv::Vec3f rgb : {cv::Vec3f(0.18f, 0.18f, 0.18f), cv::Vec3f(0.5f, 0.1f, 0.02f), cv::Vec3f(2.f, 3.f, 4.f)}) {
    const cv::Vec3f expected = ApplyOne(*toP3, ApplyOne(*onHdr, rgb));
    const cv::Vec3f actual = ApplyOne(*t, rgb);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-5f);
  }
  // A LUT view offered only by sRGB shows on P3 through the sRGB rendering.
  auto lut = BuildOcioDisplayProcessor(kConfig, "ACEScg", "Display P3 - Display", "Kodak 2383 (Rec.709)");
  auto srgb = BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "Kodak 2383 (Rec.709)");
  auto srgbToP3 = CreateOcioColorSpaceTransform(kConfig, "sRGB - Display", "Display P3 - Display");
  const cv::Vec3f expected = ApplyOne(*srgbToP3, ApplyOne(*srgb, {0.3f, 0.2f, 0.1f}));
  const cv::Vec3f actual = ApplyOne(*lut, {0.3f, 0.2f, 0.1f});
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual[c], expected[c], 1e-5f);
}

TEST(OcioTransform, Failures) {
  EXPECT_EQ(ThrownMessage([] { BuildOcioDisplayProcessor(kConfig, "ACEScg", "sRGB - Display", "No Such View"); }),
            "OCIO: display view unavailable: No Such View");
  EXPECT_EQ(ThrownMessage([] { BuildOcioDisplayProcessor("/missing.ocio", "ACEScg", "sRGB - Display", "Raw"); }),
            "OCIO: cannot load config: /missing.ocio");
  EXPECT_EQ(ThrownMessage([] { CreateOcioColorSpaceTransform("/missing.ocio", "ACEScg", "ACEScct"); }),
            "OCIO: cannot load config: /missing.ocio");
  EXPECT_EQ(ThrownMessage([] { OpenOcioConfigHandle("/missing.ocio", "ADX10"); }),
            "OCIO: cannot load config: /missing.ocio");
  EXPECT_THROW(CreateOcioColorSpaceTransform(kConfig, "ACEScg", "No Such Space"), OCIO_NAMESPACE::Exception);
}

TEST(OcioTransform, ColorSpaceConversionRecords) {
  auto adx = CreateOcioColorSpaceTransform(kConfig, "ADX10", "ACEScg");
  EXPECT_EQ(adx->destination, "ACEScg");
  EXPECT_EQ(adx->viewOrEncoding, "scene-linear");
  // Roles resolve to the colour space's own name; the key keeps the request.
  auto role = CreateOcioColorSpaceTransform(kConfig, "scene_linear", "compositing_log");
  EXPECT_EQ(role->source, "ACEScg");
  EXPECT_EQ(role->destination, "ACEScct");
  EXPECT_EQ(role->viewOrEncoding, "log");
  EXPECT_EQ(role->key.rfind("scene_linear|compositing_log|ocio=", 0), 0u);
  auto display = BuildOcioDisplayProcessor(kConfig, "scene_linear", "sRGB - Display", "Raw");
  EXPECT_EQ(display->source, "ACEScg");
  EXPECT_EQ(display->key.rfind("scene_linear|sRGB - Display|Raw|ocio=", 0), 0u);
  // ACEScct of 0.18 is 0.4136.
  EXPECT_NEAR(ApplyOne(*role, {0.18f, 0.18f, 0.18f})[1], 0.41359f, 1e-4f);
  auto handle = OpenOcioConfigHandle(kConfig, "ADX10");
  EXPECT_EQ(handle->config.get(), LoadEmbeddedOcioConfig(kConfig).get());
  EXPECT_EQ(handle->source, "ADX10");
}

TEST(OcioTransform, CpuApplicationInPlace) {
  auto t = CreateOcioColorSpaceTransform(kConfig, "ACEScg", "ACEScct");
  cv::Mat image(4, 6, CV_32FC3, cv::Scalar(0.18, 0.18, 0.18));
  cv::Mat region = image(cv::Rect(1, 1, 3, 2));
  ASSERT_FALSE(region.isContinuous());
  ASSERT_TRUE(ApplyOcioCpuInPlace(t->cpuProcessor, region));
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      EXPECT_NEAR(image.at<cv::Vec3f>(y, x)[0], inside ? 0.41359f : 0.18f, 1e-4f) << x << "," << y;
    }
  }
  EXPECT_TRUE(CheckOcioCpuImage(cv::Mat()));
  EXPECT_FALSE(CheckOcioCpuImage(image));
#ifdef NDEBUG
  // A wrong type is refused, never converted.
  cv::Mat wrong(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
  EventCaptureScope events;
  EXPECT_FALSE(ApplyOcioCpuInPlace(t->cpuProcessor, wrong));
  EXPECT_EQ(wrong.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
  EXPECT_TRUE(CheckOcioCpuImage(wrong));
  // Each broken invariant leaves a log line naming where it was met.
  ASSERT_EQ(events.events().size(), 2u);
  for (const StructuredEvent& event : events.events()) EXPECT_EQ(event.category, "color.invariant");
  EXPECT_EQ(events.events()[0].fields[1], (std::pair<std::string, std::string>{"where", "ApplyOcioCpuInPlace"}));
  EXPECT_EQ(events.events()[1].fields[1], (std::pair<std::string, std::string>{"where", "CheckOcioCpuImage"}));
#else
  cv::Mat wrong(2, 2, CV_8UC3);
  EXPECT_DEATH(ApplyOcioCpuInPlace(t->cpuProcessor, wrong), "");
#endif
}

TEST(OcioColorSpaceQueries, ReferenceSpaceRoles) {
  struct Case {
    const char* in;
    const char* out;
    std::uint32_t status;
    std::uint32_t role;
  };
  const Case cases[] = {
      {"ACEScg", "sRGB - Display", 0, 0},  {"ACEScg", "ACEScct", 0, 1},
      {"sRGB - Display", "Display P3 - Display", 0, 2}, {"sRGB - Display", "ACEScg", 3, 0},
      {"ACEScg", "sRGB-Display", 2, 0},    {"scene_linear", "Rec.1886 Rec.709 - Display", 0, 0},
  };
  for (const Case& c : cases) {
    const OcioLutEndpoints e = LookupOcioReferenceSpaceType(kConfig, c.in, c.out);
    EXPECT_EQ(e.status, c.status) << c.in << " -> " << c.out;
    EXPECT_EQ(e.role, c.role) << c.in << " -> " << c.out;
  }
  EXPECT_EQ(LookupOcioReferenceSpaceType("/missing.ocio", "ACEScg", "ACEScct").status, 1u);
}

TEST(OcioColorSpaceQueries, ListsActiveSpacesByReference) {
  const OcioColorSpaceLists lists = ListOcioColorSpaces(kConfig);
  ASSERT_TRUE(lists.ok);
  auto has = [](const std::vector<std::string>& v, const char* name) {
    return std::find(v.begin(), v.end(), name) != v.end();
  };
  EXPECT_EQ(lists.sceneColorSpaces.front(), "Filmlight - E-Gamut2 - Linear");
  EXPECT_TRUE(has(lists.sceneColorSpaces, "ACEScg"));
  EXPECT_TRUE(has(lists.sceneColorSpaces, "Raw"));
  EXPECT_FALSE(has(lists.sceneColorSpaces, "CIE XYZ-D65 - Scene-referred"));
  EXPECT_EQ(lists.displayColorSpaces.front(), "sRGB - Display");
  EXPECT_TRUE(has(lists.displayColorSpaces, "Adobe RGB - Display"));
  EXPECT_FALSE(has(lists.displayColorSpaces, "CIE XYZ-D65 - Display-referred"));
  EXPECT_FALSE(has(lists.displayColorSpaces, "ACEScg"));
  EXPECT_FALSE(ListOcioColorSpaces("/missing.ocio").ok);
}

}  // namespace
}  // namespace vell
