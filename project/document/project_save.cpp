#include "project/document/project_save.h"

#include <cmath>
#include <stdexcept>

#include "engine/color/icc/input_icc_asset_store.h"
#include "foundation/files/anchored_file.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/durable_file_conventions.h"
#include "project/document/project_bundle_open.h"
#include "project/document/project_json.h"
#include "project/json/legacy_project_json.h"
#include "project/records/normalized_quad.h"
#include "project/revision_chain_writer.h"
#include "project/revision_record.h"

namespace vell {
namespace {

bool Fail(std::string* message, const char* text) {
  SetErrorText(message, text);
  return false;
}

bool PositiveFinite(double value) { return std::isfinite(value) && value > 0.0; }

void DropLastFirst(std::vector<CreatedEntryGuard>* guards) {
  while (!guards->empty()) guards->pop_back();
}

std::vector<std::uint8_t> AsBytes(const QByteArray& json) {
  return std::vector<std::uint8_t>(json.begin(), json.end());
}

}  // namespace

bool IsValidSpectralConversionBinding(const SpectralConversionBinding& b, std::size_t frameCount) {
  if (b.bindingVersion != 2 || b.stockId.empty() || b.stockName.empty() || b.calibrationName.empty()) return false;
  if (b.capture.model.empty() || !PositiveFinite(b.capture.iso) || !PositiveFinite(b.capture.shutterSeconds) ||
      !PositiveFinite(b.capture.aperture)) {
    return false;
  }
  // The frozen table's contents are checked where the table is built.
  if (!b.lut || frameCount == 0) return false;
  if (b.sourceSha256.size() != frameCount || b.baseFrame < 0 || static_cast<std::size_t>(b.baseFrame) >= frameCount) {
    return false;
  }
  if (b.materialDocument.empty() || b.acquisitionDocument.empty()) return false;
  if (b.flatFieldKey.empty() != b.sourceFlatFieldKey.empty()) return false;
  if (b.flatFieldKey.empty() == static_cast<bool>(b.nativeFlatField)) return false;
  for (const std::string& sha : b.sourceSha256) {
    if (!IsSha256Text(sha)) return false;
  }
  const auto& roi = b.baseRoi;
  for (double v : roi) {
    if (!std::isfinite(v)) return false;
  }
  if (roi[0] < 0.0 || roi[1] < 0.0 || roi[2] <= 0.0 || roi[3] <= 0.0 || roi[0] + roi[2] > 1.0 ||
      roi[1] + roi[3] > 1.0) {
    return false;
  }
  for (double v : b.baseObserved) {
    if (!PositiveFinite(v)) return false;
  }
  return true;
}

bool AnyCaptureGroupNotTrichromeRgb(const std::vector<TrichromeCaptureGroup>& groups) {
  for (const TrichromeCaptureGroup& group : groups) {
    if (group.mode != "trichrome_rgb") return true;
  }
  return false;
}

bool IsValidFlatFieldPrimaryIdentity(const FlatFieldReference& reference) {
  return IsSha256Text(reference.assetSha256) &&
         (reference.primaryInputSha256.empty() || IsSha256Text(reference.primaryInputSha256));
}

bool CheckProjectForSave(const ProjectDocument& d, std::string* message, QByteArray* json) {
  if (message) message->clear();
  const bool reversal = d.filmType == kFilmTypeReversal;
  const bool colorNegative = d.filmType == kFilmTypeColorNegative;
  if (!reversal && !colorNegative && d.filmType != kFilmTypeBlackWhite) return Fail(message, kSaveFilmTypeMessage);
  if (d.inputInterpretationVersion < 1 || d.inputInterpretationVersion > 6) {
    return Fail(message, kSaveInterpretationVersionMessage);
  }
  if (d.inputInterpretationVersion == 4 && !reversal) return Fail(message, kSaveReversalVersionMessage);
  if (d.spectralConversion &&
      (!colorNegative || !IsValidSpectralConversionBinding(*d.spectralConversion, d.frames.size()))) {
    return Fail(message, kSaveSpectralRecipeMessage);
  }
  if (d.UsesSpectralColorRidadidiRoll() && !d.spectralConversion) return Fail(message, kSaveMissingSpectralMessage);
  if (reversal && (d.densityAnchors.dmin || d.densityAnchors.dmax || d.demaskActive || d.transmittanceProtection ||
                   d.perFrameAutoExposure || d.neutralAdxInversePolicy != kPolicyNotSet ||
                   d.blackWhiteFilmCurvePolicy != kPolicyNotSet)) {
    return Fail(message, kSaveReversalProcessingMessage);
  }
  for (const ProjectFrame& frame : d.frames) {
    if (frame.manualColorChart && (!colorNegative || !IsValidNormalizedQuad(*frame.manualColorChart))) {
      return Fail(message, kSaveManualChartMessage);
    }
  }
  for (const ProjectFrame& frame : d.frames) {
    if (!ProjectFrame::MatchesAdjustmentDomain(frame, reversal)) return Fail(message, kSaveAdjustmentDomainMessage);
  }
  if (d.flatField.trichrome &&
      (!IsValidFlatFieldTrichromeBinding(d.flatField) || d.trichromeGroups.empty() || d.spectralConversion ||
       AnyCaptureGroupNotTrichromeRgb(d.trichromeGroups))) {
    return Fail(message, kSaveTrichromeFlatFieldMessage);
  }
  if (!d.flatField.primaryInputSha256.empty() && !IsValidFlatFieldPrimaryIdentity(d.flatField)) {
    return Fail(message, kSavePrimaryInputMessage);
  }
  if (d.ccmFlatFieldReuse &&
      (!IsValidCcmFlatFieldReuse(*d.ccmFlatFieldReuse) ||
       !IsConsistentCcmFlatFieldReuse(*d.ccmFlatFieldReuse, d.ccmProfileRef, d.ccmProfileHash, d.flatField))) {
    return Fail(message, kSaveCcmReuseMessage);
  }
  if (!ValidateInputColorRecipe(d.inputColor, message)) return false;
  if (d.inputColor.rawInversionBasis && !IsPlainSingleCaptureDocument(d)) {
    return Fail(message, kSaveNativeRgbMessage);
  }
  const bool assetsMatch = d.inputIccAssets ? InputColorRecipeMatchesIccAssets(*d.inputIccAssets, d.inputColor)
                                            : !d.inputColor.raw && !d.inputColor.rgb;
  if (!assetsMatch) return Fail(message, kSaveIccUnresolvedMessage);
  if (!IsValidLightTableWorkspace(d)) return Fail(message, kSaveWorkspaceMessage);
  QByteArray text;
  try {
    text = WriteProjectJson(d);
  } catch (...) {
    return Fail(message, kSaveIncompleteMessage);
  }
  if (text.isEmpty() || static_cast<std::uint64_t>(text.size()) > kMaxRevisionPayloadBytes) {
    return Fail(message, kSaveSizeMessage);
  }
  if (json) *json = std::move(text);
  return true;
}

ProjectCommitResult CommitProjectSave(const std::filesystem::path& bundlePath, const ProjectDocument& document,
                                      std::string* message) {
  ProjectCommitResult result;
  if (message) message->clear();
  QByteArray json;
  if (!CheckProjectForSave(document, message, &json)) return result;
  try {
    const ProjectBundleStatePtr& state = document.bundleState;
    std::string text;
    AnchoredDirectoryPtr anchor =
        state ? state->bundleAnchor : EnsureAnchoredDirectory(bundlePath, nullptr, &text, kCreateDirect);
    if (!anchor || !VerifyReservedDirectory(anchor, bundlePath, &text)) {
      SetErrorText(message, kSaveDirectoryMessage + text);
      return result;
    }
    if (state && state->kind == kBundleKindLegacy) {
      if (!LegacyProjectJsonUnchanged(state, message)) return result;
    } else if (!state || state->kind == kBundleKindCreated) {
      AnchoredFile legacy;
      const int found =
          ReadRetainedChildFile(anchor, kLegacyProjectJsonName, kMaxLegacyProjectJsonBytes, &legacy, &text);
      if (found == kRetainedChildCaptured) {
        SetErrorText(message, kSaveLegacyUnloadedMessage);
        return result;
      }
      if (found != kRetainedChildMissing) {
        SetErrorText(message, text);
        return result;
      }
    }
    if (!WriteProjectInputIccAssets(bundlePath, document.inputColor, document.inputIccAssets, &text)) {
      SetErrorText(message, kSaveMaterializeIccMessage + text);
      return result;
    }
    if (!VerifyInputIccAssetFiles(bundlePath, document.inputColor, message) ||
        !VerifyTrichromeFlatFieldAssets(bundlePath, document, message)) {
      return result;
    }

    result.status = kCommitIndeterminate;
    ProjectRevisionWriteResult write =
        WriteProjectRevision(anchor, state, AsBytes(json), RequiredRevisionFormat(document));
    if (write.status == kRevisionAppended || write.status == kRevisionAppendedNotDurable) {
      if (!VerifyInputIccAssetFiles(bundlePath, document.inputColor, &text) ||
          !VerifyTrichromeFlatFieldAssets(bundlePath, document, &text)) {
        SetErrorText(message, kSaveAssetChangedMessage + text);
        return result;
      }
    }
    if (write.newState && state && state->kind == kBundleKindLegacy && !LegacyProjectJsonUnchanged(state, message)) {
      return result;
    }
    result.newState = std::move(write.newState);
    result.needsNewBundle = write.needsNewBundle;
    SetErrorText(message, write.message);
    switch (write.status) {
      case kRevisionNotAppended: result.status = kCommitNotSaved; break;
      case kRevisionAppended: result.status = kCommitSaved; break;
      case kRevisionAppendedNotDurable: result.status = kCommitSavedNotDurable; break;
      default: result.status = kCommitIndeterminate; break;
    }
    if (result.status != kCommitSaved && result.status != kCommitSavedNotDurable) result.newState.reset();
    return result;
  } catch (...) {
    result.newState.reset();
    SetErrorText(message, kSaveIncompleteMessage);
    return result;
  }
}

bool VerifyInputIccAssetFiles(const std::filesystem::path& bundlePath, const InputColorRecipe& recipe,
                              std::string* message) {
  for (const std::string* sha256 : {recipe.raw ? &recipe.raw->sha256 : nullptr,
                                    recipe.rgb ? &recipe.rgb->sha256 : nullptr}) {
    if (sha256 == nullptr) continue;
    AnchoredFile file;
    std::string text;
    const std::filesystem::path path = InputIccAssetPath(bundlePath, *sha256);
    if (path.empty()) text = "invalid anchored file path";
    if (path.empty() || !CaptureAnchoredFile(path, *sha256, kInputIccAssetMaxBytes, &file, &text)) {
      SetErrorText(message, kSaveIccMissingMessage + text);
      return false;
    }
  }
  return true;
}

bool ProjectSaveNeedsNewBundle(const ProjectDocument& document) {
  if (!document.bundleState) return false;
  return ProjectSaveNeedsNewBundle(document.bundleState, static_cast<std::uint64_t>(WriteProjectJson(document).size()));
}

ProjectCommitResult CreateProjectBundleExclusively(const std::filesystem::path& bundlePath, ProjectDocument* document,
                                                   std::vector<CreatedEntryGuard>* createdEntries,
                                                   std::string* message) {
  ProjectCommitResult result;
  if (document == nullptr || createdEntries == nullptr || !createdEntries->empty() || document->bundleState) {
    SetErrorText(message, kCreateInvalidMessage);
    return result;
  }
  std::vector<CreatedEntryGuard> local;
  try {
    std::string text;
    AnchoredDirectoryPtr anchor = EnsureAnchoredDirectory(bundlePath, &local, &text, kCreateDirect);
    if (!anchor || local.empty() || local.back().identity != anchor->identity) {
      DropLastFirst(&local);
      SetErrorText(message, kCreateNotExclusiveMessage);
      return result;
    }
    ProjectDocument copy = *document;
    copy.bundleState = MakeCreatedProjectBundleState(anchor);
    result.status = kCommitIndeterminate;
    ProjectCommitResult commit = CommitProjectSave(bundlePath, copy, message);
    if (commit.status != kCommitSaved && commit.status != kCommitSavedNotDurable) {
      if (commit.status == kCommitIndeterminate) {
        for (CreatedEntryGuard& guard : local) guard.Dismiss();
      } else {
        DropLastFirst(&local);
      }
      return commit;
    }
    const ChainProjectBundleState* chain = AsChainBundleState(commit.newState.get());
    if (chain == nullptr) throw std::runtime_error(kCreateNotReconciledMessage);
    const AnchoredFile& root = chain->rootRecord;
    local.emplace_back(root.path, root.identity, root.parent, root.name, root.handle, nullptr);
    *createdEntries = std::move(local);
    document->bundleState = commit.newState;
    return commit;
  } catch (...) {
    if (result.status != kCommitNotSaved) {
      result.status = kCommitIndeterminate;
      for (CreatedEntryGuard& guard : local) guard.Dismiss();
    }
    result.newState.reset();
    DropLastFirst(&local);
    SetErrorText(message, kCreateNotReconciledMessage);
    return result;
  }
}

}  // namespace vell
