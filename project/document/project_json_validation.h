// The check every loaded project JSON object passes before any member is
// read: whether its input interpretation (the version with the keys that
// version implies) is one this program supports, and whether its lists stay
// within fixed caps. It works on the raw JSON alone and changes nothing.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include "project/spectral_conversion_binding.h"

namespace vell {

inline constexpr char kLoadCcmReuseMessage[] = "invalid CCM flat-field reuse confirmation";
inline constexpr char kLoadInterpretationVersionMessage[] = "unsupported input interpretation version";
inline constexpr char kLoadTrichromeFlatFieldMessage[] = "invalid Trichrome flat-field binding";
inline constexpr char kLoadSpectralBindingMessage[] = "invalid spectral conversion binding";
inline constexpr char kLoadReversalProcessingMessage[] = "ridadidi processing is invalid for reversal images";
inline constexpr char kLoadReversalVersionMessage[] = "unsupported reversal input interpretation version";
inline constexpr char kLoadPrimaryInputMessage[] = "invalid flat-field primary input identity";
inline constexpr char kLoadInterpretationBindingMessage[] = "unsupported input interpretation binding: ";
inline constexpr char kLoadVersionWithoutBindingMessage[] =
    "unsupported input interpretation version without an explicit binding";
inline constexpr char kLoadFilmTypeMessage[] = "unsupported film type";
inline constexpr char kLoadFilmProcessMessage[] = "invalid film process";
inline constexpr char kLoadFilmProcessKindMessage[] = "unsupported film process kind";
inline constexpr char kLoadInconsistentKindMessage[] = "inconsistent film process kind";
inline constexpr char kLoadFrameCountMessage[] = "project frame count exceeds limit";
inline constexpr char kLoadInputGroupCountMessage[] = "project input-group count exceeds limit";
inline constexpr char kLoadDemaskSourceCountMessage[] = "project demask-source count exceeds limit";
inline constexpr char kLoadFlatFieldObjectMessage[] = "project flat-field recipe must be an object";
inline constexpr char kLoadFlatFieldAssetMessage[] = "project flat-field asset identity is invalid";
inline constexpr char kLoadInputGroupFrameCountMessage[] = "project input-group frame count exceeds limit";
inline constexpr char kLoadTrichromeGroupCountMessage[] = "project Trichrome group count exceeds limit";
inline constexpr char kLoadTrichromeSourceCountMessage[] = "project Trichrome source count exceeds limit";
inline constexpr char kLoadTrichromeAlignmentCountMessage[] = "project Trichrome alignment count exceeds limit";

// The reason an input colour recipe gets while this build cannot read one:
// such a project fails to open rather than opening without its colour
// interpretation, and nothing is written to it.

inline constexpr int kMaxProjectListEntries = 50000;
inline constexpr int kMaxTrichromeGroupEntries = 4;

// True when every rule holds; false with the message of the first that
// fails.
bool ValidateProjectJsonObject(const QJsonObject& root, QString* message,
                               const SpectralConversionJson& spectral = BuiltInSpectralConversionJson());

}  // namespace vell
