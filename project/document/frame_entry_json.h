// One element of the project JSON's `frames` array: the writer leaves out
// what has its default, the lenient reader gives every missing or wrongly
// typed key its default, and the entry reader adds the checks that refuse
// the whole document with a fixed message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/project_frame.h"

namespace vell {

inline constexpr char kFrameDensityLlfAlgorithmMessage[] = "Unsupported density Shadows / Highlights algorithm";
inline constexpr char kFrameWorkspaceIdentityMessage[] = "Invalid workspace frame identity";
inline constexpr char kFrameManualChartMessage[] = "Invalid manual color chart geometry";
inline constexpr char kFramePositiveAdjustMessage[] = "Invalid or unsupported positive adjustment";
inline constexpr char kFrameAdjustmentDomainMessage[] = "Invalid positive adjustment domain";
inline constexpr char kFrameDensityLlfRangeMessage[] = "Invalid density Shadows / Highlights adjustment";
inline constexpr char kFramePreparedInputMessage[] = "Invalid prepared film input";
inline constexpr char kFramePreparedSegmentMessage[] = "Invalid prepared film segment";

inline constexpr char kDensityLlfAlgorithm[] = "v4_strength2";

// What the entry reader needs of the document read so far.
struct FrameEntryContext {
  std::string filmType;
  bool hasRollStitchInput = false;
};

// The frame's object. Never fails.
QJsonObject WriteFrameJson(const ProjectFrame& frame);
// A fresh frame with every key applied except `stitchInput`,
// `manualColorChart` and `positiveAdjust`. Never fails.
ProjectFrame ReadFrameJson(const QJsonObject& object);
// The frame of one `frames` element, or nothing with the message of the first
// check that refuses it.
std::optional<ProjectFrame> ReadFrameEntry(const QJsonObject& object, const FrameEntryContext& context,
                                           std::string* message);

// A JSON number that is finite, integral and within the signed 32-bit range.
bool ReadStrictJsonInt(const QJsonValue& value, std::int32_t* out);

// Four floats of an array of exactly four elements, a non-number keeping its
// position's default; `defaults` for any other value.
std::array<float, 4> ReadFloatQuad(const QJsonValue& value, const std::array<float, 4>& defaults);
// The four floats widened to double.
QJsonArray WriteFloatQuad(const std::array<float, 4>& values);

// The display view id of a frame's stored key: 0 for any text that names no
// view.
std::int32_t ReadFrameDisplayView(const QJsonValue& value);

}  // namespace vell
