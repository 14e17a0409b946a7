// The project document as the project JSON: the root keys with their
// defaults, legacy forms and fixed refusal messages. The text is the payload
// of every revision record and the content of a legacy "project.json".
#pragma once

#include <string>

#include <QtCore/QByteArray>

#include "project/document/project_document.h"
#include "project/spectral_conversion_binding.h"

namespace vell {

inline constexpr char kParseFailedMessage[] = "Failed to parse project.json: ";
inline constexpr char kStitchInputMessage[] = "invalid film stitch input recipe";
inline constexpr char kTrichromeFlatFieldMessage[] = "invalid Trichrome flat-field binding";
inline constexpr char kCcmReuseMessage[] = "invalid CCM flat-field reuse confirmation";
inline constexpr char kConversionAlgorithmMessage[] =
    "This project uses a newer or unsupported film conversion algorithm";
inline constexpr char kMissingSpectralMessage[] = "Missing spectral conversion";
inline constexpr char kWorkspaceInvalidMessage[] = "Invalid light-table workspace";
inline constexpr char kWorkspaceUnsupportedMessage[] = "Unsupported light-table workspace";
inline constexpr char kWorkspacePlacementMessage[] = "Invalid light-table placement";
inline constexpr char kWorkspaceFrameIdentityMessage[] = "Invalid light-table frame identity";
inline constexpr char kWorkspaceOrphanedMessage[] = "Invalid or orphaned light-table workspace";

inline constexpr char kNeutralAdxInversePolicyName[] = "vision3_5207_neutral_inverse_v1";
inline constexpr char kBlackWhiteFilmCurvePolicyName[] = "tmax400_net_density_inverse_v1";
inline constexpr char kDigitalPaperRender[] = "digital_paper_v1";

// The compact UTF-8 JSON text of the document (keys sorted). Empty when a
// member record cannot be written (a spectral binding this build cannot
// carry); callers treat that like an oversized text.
QByteArray WriteProjectJson(const ProjectDocument& document,
                            const SpectralConversionJson& spectral = BuiltInSpectralConversionJson());

// Builds a document from `json`, validated first, and moves it into `*out`
// only on success; on failure `*out` is untouched and `error` (when given)
// receives the message.
bool ParseProjectDocument(const QByteArray& json, ProjectDocument* out, std::string* error = nullptr,
                          const SpectralConversionJson& spectral = BuiltInSpectralConversionJson());

// The input interpretation version the writer stores for the document.
int ComputedInputInterpretationVersion(const ProjectDocument& document);

}  // namespace vell
