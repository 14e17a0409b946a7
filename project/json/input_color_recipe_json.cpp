#include "project/json/input_color_recipe_json.h"

#include <cmath>
#include <initializer_list>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

#include "project/json/json_values.h"

namespace vell {
namespace {

constexpr char kMissingOutput[] = "input_color_recipe_missing_output";
constexpr char kUnknownField[] = "input_color_recipe_unknown_field";
constexpr char kVersion[] = "input_color_recipe_version";
constexpr char kReferral[] = "input_color_referral";
constexpr char kInversionBasis[] = "input_color_raw_inversion_basis";
constexpr char kRawBinding[] = "input_color_raw_binding";
constexpr char kRgbBinding[] = "input_color_rgb_binding";

constexpr char kRenderedPhoto[] = "rendered_photo";
constexpr char kTransparencyScan[] = "transparency_scan";
constexpr char kCameraNativeRgb[] = "camera_native_rgb";
constexpr char kRawDomain[] = "normalized_camera_rgb_v1";
constexpr char kRgbDomain[] = "source_encoded_rgb_v1";
constexpr const char* kWhiteBalanceNames[] = {"unity", "metadata", "fixed"};

bool Fail(std::string* reason, const char* code) {
  if (reason != nullptr) *reason = code;
  return false;
}

bool OnlyMembers(const QJsonObject& object, std::initializer_list<const char*> allowed) {
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (const char* name : allowed) known = known || it.key() == QLatin1String(name);
    if (!known) return false;
  }
  return true;
}

// A JSON string whose text is well-formed UTF-16 (no lone surrogate), as
// UTF-8.
std::optional<std::string> Utf8String(const QJsonValue& value) {
  if (!value.isString()) return std::nullopt;
  const QString text = value.toString();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate()) {
      if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return std::nullopt;
      ++i;
    } else if (c.isLowSurrogate()) {
      return std::nullopt;
    }
  }
  return text.toUtf8().toStdString();
}

std::optional<RawIccBinding> ReadRawBinding(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  if (!OnlyMembers(object, {"sha256", "sourceDomain", "cameraMake", "cameraModel", "whiteBalance", "fixedWb"})) {
    return std::nullopt;
  }
  RawIccBinding binding;
  const auto sha = Utf8String(object.value("sha256"));
  const auto domain = Utf8String(object.value("sourceDomain"));
  const auto make = Utf8String(object.value("cameraMake"));
  const auto model = Utf8String(object.value("cameraModel"));
  const auto whiteBalance = Utf8String(object.value("whiteBalance"));
  if (!sha || !domain || !make || !model || !whiteBalance || *domain != kRawDomain) return std::nullopt;
  bool knownMode = false;
  for (std::uint32_t mode = 0; mode < 3; ++mode) {
    if (*whiteBalance == kWhiteBalanceNames[mode]) binding.whiteBalance = mode, knownMode = true;
  }
  if (!knownMode) return std::nullopt;
  const QJsonValue gains = object.value("fixedWb");
  if (!gains.isArray() || gains.toArray().size() != 3) return std::nullopt;
  const QJsonArray array = gains.toArray();
  for (qsizetype i = 0; i < 3; ++i) {
    if (!array.at(i).isDouble() || !std::isfinite(array.at(i).toDouble())) return std::nullopt;
    binding.fixedWb[static_cast<std::size_t>(i)] = static_cast<float>(array.at(i).toDouble());
  }
  binding.sha256 = *sha;
  binding.cameraMake = *make;
  binding.cameraModel = *model;
  return binding;
}

std::optional<RgbIccBinding> ReadRgbBinding(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  if (!OnlyMembers(object, {"sha256", "sourceDomain"})) return std::nullopt;
  const auto sha = Utf8String(object.value("sha256"));
  const auto domain = Utf8String(object.value("sourceDomain"));
  if (!sha || !domain || *domain != kRgbDomain) return std::nullopt;
  RgbIccBinding binding;
  binding.sha256 = *sha;
  return binding;
}

}  // namespace

std::optional<QJsonObject> WriteInputColorRecipeJson(const InputColorRecipe& recipe) {
  if (!ValidateInputColorRecipe(recipe)) return std::nullopt;
  QJsonObject object;
  object.insert("version", static_cast<int>(recipe.version));
  object.insert("rgbReferral", recipe.rgbReferral == kRgbReferralTransparencyScan ? kTransparencyScan : kRenderedPhoto);
  if (recipe.rawInversionBasis) object.insert("rawInversionBasis", kCameraNativeRgb);
  if (recipe.raw) {
    const RawIccBinding& raw = *recipe.raw;
    QJsonObject binding;
    binding.insert("sha256", json::Text(raw.sha256));
    binding.insert("sourceDomain", kRawDomain);
    binding.insert("cameraMake", json::Text(raw.cameraMake));
    binding.insert("cameraModel", json::Text(raw.cameraModel));
    binding.insert("whiteBalance", kWhiteBalanceNames[raw.whiteBalance]);
    binding.insert("fixedWb", QJsonArray{static_cast<double>(raw.fixedWb[0]), static_cast<double>(raw.fixedWb[1]),
                                         static_cast<double>(raw.fixedWb[2])});
    object.insert("raw", binding);
  }
  if (recipe.rgb) {
    QJsonObject binding;
    binding.insert("sha256", json::Text(recipe.rgb->sha256));
    binding.insert("sourceDomain", kRgbDomain);
    object.insert("rgb", binding);
  }
  return object;
}

bool ReadInputColorRecipeJson(const QJsonObject& object, InputColorRecipe* out, std::string* reason) {
  if (reason != nullptr) reason->clear();
  if (out == nullptr) return Fail(reason, kMissingOutput);
  if (!OnlyMembers(object, {"version", "raw", "rgb", "rgbReferral", "rawInversionBasis"})) {
    return Fail(reason, kUnknownField);
  }
  const QJsonValue version = object.value("version");
  if (!version.isDouble() || version.toDouble() != 1.0) return Fail(reason, kVersion);
  InputColorRecipe recipe;
  const auto referral = Utf8String(object.value("rgbReferral"));
  if (referral && *referral == kRenderedPhoto) {
    recipe.rgbReferral = kRgbReferralRenderedPhoto;
  } else if (referral && *referral == kTransparencyScan) {
    recipe.rgbReferral = kRgbReferralTransparencyScan;
  } else {
    return Fail(reason, kReferral);
  }
  if (object.contains("rawInversionBasis")) {
    const auto basis = Utf8String(object.value("rawInversionBasis"));
    if (!basis || *basis != kCameraNativeRgb) return Fail(reason, kInversionBasis);
    recipe.rawInversionBasis = true;
  }
  if (object.contains("raw")) {
    recipe.raw = ReadRawBinding(object.value("raw"));
    if (!recipe.raw) return Fail(reason, kRawBinding);
  }
  if (object.contains("rgb")) {
    recipe.rgb = ReadRgbBinding(object.value("rgb"));
    if (!recipe.rgb) return Fail(reason, kRgbBinding);
  }
  if (!ValidateInputColorRecipe(recipe, reason)) return false;
  *out = std::move(recipe);
  return true;
}

}  // namespace vell
