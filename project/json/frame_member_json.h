// The nested members of a frame entry with rules of their own:
// `lensCorrection`, `adjust` (with its tone curves), `perforation` and
// `healingStrokes`. The readers take the frame object and never fail: what
// they cannot accept becomes the frame's default, so a damaged or foreign
// block never stops a project from opening.
#pragma once

#include <vector>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include "project/records/frame_adjust.h"
#include "project/records/healing_stroke.h"
#include "project/records/lens_correction_settings.h"
#include "project/records/perforation_samples.h"

namespace vell {

inline constexpr const char* kLegacyAdjustWarning =
    "kestrine: legacy adjust block without ACES WB fields ignored; resetting frame adjustment to neutral";

// Whether a frame stores its lens settings: an active correction (mode not
// "off" with a zoom or coefficient that changes pixels), or a source marked
// uncorrected.
bool IsLensCorrectionWritten(const LensCorrectionSettings& settings);
// `evidence` only when present and valid.
QJsonObject WriteLensCorrectionJson(const LensCorrectionSettings& settings);
// The stored settings when the block is complete and valid, else the
// frame's default; evidence is kept only for a valid profile recipe.
LensCorrectionSettings ReadLensCorrectionJson(const QJsonObject& frame);

// `exposure` is written only when non-zero; the density local-contrast pair
// only when either is non-zero, with its algorithm name.
QJsonObject WriteFrameAdjustJson(const FrameAdjust& adjust);
// Neutral when the frame has no `adjust`, or when the block predates the
// white-balance members (then the legacy warning is logged once).
FrameAdjust ReadFrameAdjustJson(const QJsonObject& frame);

// A curve as one flat array x1, y1, x2, y2, ...
QJsonArray WriteCurvePointsJson(const AdjustCurve& points);
// Appends the pairs of the array, at most 12 points; an odd last element and
// anything after the 24th is ignored.
void ReadCurvePointsJson(const QJsonArray& array, AdjustCurve* points);

// Anything but the automatic and sampled states is written as off.
QJsonObject WritePerforationJson(const PerforationSamples& perforation);
// Off, automatic or 1..16 clamped samples; anything else reads as off.
PerforationSamples ReadPerforationJson(const QJsonObject& frame);

QJsonArray WriteHealingStrokesJson(const std::vector<HealingStroke>& strokes);
// The valid strokes of `healingStrokes`; none at all for a list longer than
// 512 entries.
std::vector<HealingStroke> ReadHealingStrokesJson(const QJsonObject& frame);

}  // namespace vell
