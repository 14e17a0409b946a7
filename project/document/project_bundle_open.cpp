#include "project/document/project_bundle_open.h"

#include <QtCore/QByteArray>

#include "engine/color/icc/input_icc_asset_store.h"
#include "engine/input/flatfield/flat_field_asset.h"
#include "foundation/files/anchored_path_walk.h"
#include "foundation/files/durable_file_conventions.h"
#include "project/document/project_json.h"
#include "project/json/legacy_project_json.h"
#include "project/revision_chain_reader.h"
#include "project/revision_record.h"

namespace vell {
namespace {

QByteArray AsByteArray(const std::vector<std::uint8_t>& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

bool VerifyTrichromeFlatFieldAssets(const std::filesystem::path& bundlePath, const ProjectDocument& document,
                                    std::string* message) {
  const FlatFieldReference& flatField = document.flatField;
  FlatFieldCalibration asset;
  if (flatField.trichrome) {
    if (!IsValidFlatFieldTrichromeBinding(flatField) || document.trichromeGroups.empty()) return false;
    for (const TrichromeFlatFieldChannel& channel : flatField.trichrome->channels) {
      FlatFieldReference single;
      single.enabled = true;
      single.assetSha256 = channel.assetSha256;
      single.primaryInputSha256 = channel.primaryInputSha256;
      if (!VerifyFlatFieldAsset(bundlePath, single, &asset, message)) return false;
      const bool monoAsset = asset.sensorFamily == "mono";
      for (const TrichromeCaptureGroup& group : document.trichromeGroups) {
        if (group.mode != "trichrome_rgb" || (group.sensorType == "mono") != monoAsset) {
          SetErrorText(message, kTrichromeFlatFieldDomainMessage);
          return false;
        }
      }
    }
  }
  if (!flatField.primaryInputSha256.empty()) return VerifyFlatFieldAsset(bundlePath, flatField, &asset, message);
  return true;
}

bool OpenProjectBundle(const std::filesystem::path& bundlePath, ProjectDocument* out, std::string* message) {
  if (out == nullptr) {
    SetErrorText(message, kOpenOutputMissingMessage);
    return false;
  }
  std::string text;
  AnchoredDirectoryPtr anchor = OpenAnchoredDirectory(bundlePath, false, nullptr, &text);
  if (!anchor || !VerifyDirectoryAnchor(anchor, &text)) {
    SetErrorText(message, text);
    return false;
  }
  ProjectDocument document;
  ProjectRevisionReadResult chain = ReadProjectRevisions(anchor, kMaxChainRecords, kMaxChainBytes);
  if (chain.ok) {
    if (!ParseProjectDocument(AsByteArray(chain.payload), &document, &text)) {
      SetErrorText(message, text);
      return false;
    }
    if (chain.state->headFormat < RequiredRevisionFormat(document)) {
      SetErrorText(message, kOpenNewerFormatMessage);
      return false;
    }
    if (!ResolveInputIccAssets(bundlePath, document.inputColor, &document.inputIccAssets, &text)) {
      SetErrorText(message, kOpenInputIccMessage + text);
      return false;
    }
    if (!VerifyTrichromeFlatFieldAssets(bundlePath, document, &text)) {
      SetErrorText(message, text);
      return false;
    }
    document.bundleState = chain.state;
    *out = std::move(document);
    SetErrorText(message, chain.message);
    return true;
  }
  if (!chain.absent) {
    SetErrorText(message, chain.message);
    return false;
  }
  AnchoredFile json;
  const int captured = ReadRetainedChildFile(anchor, kLegacyProjectJsonName, kMaxLegacyProjectJsonBytes, &json, &text);
  if (captured != kRetainedChildCaptured) {
    SetErrorText(message, kOpenLegacyUnsafeMessage + (captured == kRetainedChildMissing ? kOpenLegacyMissingText : text));
    return false;
  }
  std::vector<std::uint8_t> content;
  if (!ReadVerifiedFile(json, &content, kMaxLegacyProjectJsonBytes, &text)) {
    SetErrorText(message, kOpenLegacyReadMessage + text);
    return false;
  }
  if (!ParseProjectDocument(AsByteArray(content), &document, &text)) {
    SetErrorText(message, text);
    return false;
  }
  if (RequiredRevisionFormat(document) == 2) {
    SetErrorText(message, kOpenLegacyFormatMessage);
    return false;
  }
  if (!ResolveInputIccAssets(bundlePath, document.inputColor, &document.inputIccAssets, &text)) {
    SetErrorText(message, text);
    return false;
  }
  if (!VerifyTrichromeFlatFieldAssets(bundlePath, document, &text)) {
    SetErrorText(message, text);
    return false;
  }
  document.bundleState = MakeLegacyProjectJsonState(anchor, std::move(json));
  *out = std::move(document);
  if (message) message->clear();
  return true;
}

bool CanOpenProjectBundle(const std::filesystem::path& bundlePath) {
  ProjectDocument scratch;
  return OpenProjectBundle(bundlePath, &scratch, nullptr);
}

}  // namespace vell
