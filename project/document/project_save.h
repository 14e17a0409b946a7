// Saving a project document into its bundle: the save-time checks, one new
// revision record appended and read back, and the exclusive creation of a
// new bundle with a document committed into it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QtCore/QByteArray>

#include "foundation/files/created_entry_guard.h"
#include "project/document/project_document.h"

namespace vell {

inline constexpr char kSaveFilmTypeMessage[] = "unsupported film type";
inline constexpr char kSaveInterpretationVersionMessage[] = "unsupported input interpretation version";
inline constexpr char kSaveReversalVersionMessage[] = "inconsistent reversal input interpretation version";
inline constexpr char kSaveSpectralRecipeMessage[] = "invalid spectral conversion recipe";
inline constexpr char kSaveMissingSpectralMessage[] = "missing spectral conversion";
inline constexpr char kSaveReversalProcessingMessage[] = "ridadidi processing is invalid for reversal images";
inline constexpr char kSaveManualChartMessage[] = "invalid manual color chart geometry";
inline constexpr char kSaveAdjustmentDomainMessage[] = "invalid positive adjustment domain";
inline constexpr char kSaveTrichromeFlatFieldMessage[] = "invalid Trichrome flat-field recipe";
inline constexpr char kSavePrimaryInputMessage[] = "invalid flat-field primary input identity";
inline constexpr char kSaveCcmReuseMessage[] = "invalid CCM flat-field reuse confirmation";
inline constexpr char kSaveWorkspaceMessage[] = "invalid light-table workspace";
inline constexpr char kSaveNativeRgbMessage[] = "camera native RGB is invalid for this project";
inline constexpr char kSaveIccUnresolvedMessage[] = "input ICC assets are unresolved";
inline constexpr char kSaveMaterializeIccMessage[] = "materialize input ICC: ";
inline constexpr char kSaveIccMissingMessage[] = "input ICC asset is missing or changed: ";
inline constexpr char kSaveSizeMessage[] = "project recipe exceeds size limit";
inline constexpr char kSaveIncompleteMessage[] = "project save could not be completed";
inline constexpr char kSaveDirectoryMessage[] = "project directory validation: ";
inline constexpr char kSaveLegacyUnloadedMessage[] = "existing legacy project must be loaded before saving";
inline constexpr char kSaveAssetChangedMessage[] =
    "input asset changed during project commit; preserve bundle and reopen: ";
inline constexpr char kCreateInvalidMessage[] = "invalid exclusive project creation";
inline constexpr char kCreateNotExclusiveMessage[] = "project bundle was not exclusively created";
inline constexpr char kCreateNotReconciledMessage[] = "project creation could not be reconciled; preserve bundle";

// Outcomes of a save.
inline constexpr int kCommitNotSaved = 0;
inline constexpr int kCommitSaved = 1;
inline constexpr int kCommitSavedNotDurable = 3;
inline constexpr int kCommitIndeterminate = 4;  // preserve the bundle and reopen it

struct ProjectCommitResult {
  int status = kCommitNotSaved;
  // On a save, the state the document must adopt as its bundle state.
  ProjectBundleStatePtr newState;
  bool needsNewBundle = false;
};

// All save-time checks in their order; on success `json`, when given,
// receives the document's JSON. The message is cleared first.
bool CheckProjectForSave(const ProjectDocument& document, std::string* message, QByteArray* json = nullptr);

// The binding's own rules for a roll of `frameCount` frames.
bool IsValidSpectralConversionBinding(const SpectralConversionBinding& binding, std::size_t frameCount);
bool AnyCaptureGroupNotTrichromeRgb(const std::vector<TrichromeCaptureGroup>& groups);
bool IsValidFlatFieldPrimaryIdentity(const FlatFieldReference& reference);

// Writes the document into its bundle as one new revision. The document is
// not changed; on a save the caller installs the result's state.
ProjectCommitResult CommitProjectSave(const std::filesystem::path& bundlePath, const ProjectDocument& document,
                                      std::string* message = nullptr);

// Whether the bundle the document came from can take no further save.
bool ProjectSaveNeedsNewBundle(const ProjectDocument& document);

// The profiles the recipe binds are in the bundle under their names, each
// with the content its name says (16 MiB bound); else false with "input ICC
// asset is missing or changed: " and the durable layer's text.
bool VerifyInputIccAssetFiles(const std::filesystem::path& bundlePath, const InputColorRecipe& recipe,
                              std::string* message);

// Creates the bundle directory, which must not exist, and commits the
// document into it. On a save `createdEntries` (which must be empty)
// receives the guards of every directory made and of the root record, and
// the document adopts the new state; dropping the guards last first undoes
// the creation.
ProjectCommitResult CreateProjectBundleExclusively(const std::filesystem::path& bundlePath, ProjectDocument* document,
                                                   std::vector<CreatedEntryGuard>* createdEntries,
                                                   std::string* message = nullptr);

}  // namespace vell
