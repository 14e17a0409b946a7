// Proof that the file an encoder finished is the very file it created: the
// private export directory encoders write into, the creation receipt taken
// from the encoder's own descriptor, its finalisation into an anchored file,
// the check before publication and the observation of a pending receipt
// during recovery.
//
// An encoder creation receipt is a CreatedEntryGuard whose `file` is a
// duplicate of the encoder's descriptor, `parent` the export directory and
// `name` the output's name in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/files/anchored_file.h"
#include "foundation/files/created_entry_guard.h"

namespace vell {

// Duplicates the encoder's descriptor into a handle of its own.
// Texts: "retain encoder descriptor failed", "retain encoder identity failed"
// (a descriptor of the wrong type gives no text).
AnchoredHandlePtr RetainEncoderDescriptor(int encoder_fd, FileIdentity* identity_out = nullptr,
                                          std::string* error = nullptr);

// A fresh ".kestrine-export-<32 hex>" directory (mode 0700) inside
// `destination`, removed again when the guard is dropped.
// Texts: "exclusive export directory creation failed", "exclusive export
// directory failed", "flush anchored directory failed", plus the walk's texts.
std::optional<CreatedEntryGuard> CreateExclusiveExportDirectory(const std::filesystem::path& destination,
                                                                std::string* error = nullptr);

// Re-reads the identity of the retained descriptor; when it moved on, the
// receipt takes a new handle with the fresh identity.
bool RefreshOriginalCreationIdentity(CreatedEntryGuard& receipt, std::string* error = nullptr);

// After the encoder finished: flushes, proves the output under its name is
// the created single-linked file and flushes the directory.
bool FinalizeEncoderCreation(CreatedEntryGuard& receipt, AnchoredFile* out, std::string* error = nullptr);

// Before publication: the completed file is still the receipt's object with
// its recorded content.
bool ValidateCompletedEncoderCreation(const CreatedEntryGuard& receipt, const AnchoredFile& completed,
                                      std::string* error = nullptr);

// Recovery of a receipt never finalised: the path must still name the file
// created; the receipt then holds a handle bound by path.
bool ObservePendingEncoderRecovery(CreatedEntryGuard& receipt, std::string* error = nullptr);

}  // namespace vell
