// The JSON forms of flat-field bindings: the per-channel trichrome block, the
// strict reference object of the CCM reuse record, and the document keys
// `flatField` and `flatFieldReferenceLocations`.
#pragma once

#include <optional>

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/flat_field_reference.h"

namespace vell {

// True for a JSON string holding a SHA-256 text (lower-case only).
bool IsSha256HexValue(const QJsonValue& value);

// Exactly `enabled` and `roles` (red, green, blue); each role with its two
// hashes and, only when asked for and non-empty, its `references`.
QJsonObject WriteTrichromeFlatFieldChannels(const TrichromeFlatFieldChannels& channels, bool withReferences);
// Absent on any fault, including a channel that is not valid.
std::optional<TrichromeFlatFieldChannels> ReadTrichromeFlatFieldChannels(const QJsonValue& value);

// The strict form: `enabled`, `assetSha256`, `primaryInputSha256` (always,
// also when empty) and a present trichrome block without reference lists.
QJsonObject WriteFlatFieldReference(const FlatFieldReference& reference);
std::optional<FlatFieldReference> ReadStrictFlatFieldReference(const QJsonValue& value);

// Document key `flatField`: the single part, written only when enabled or
// naming an asset; `primaryInputSha256` only when non-empty.
std::optional<QJsonObject> WriteDocumentFlatField(const FlatFieldReference& reference);
// The single part read leniently (a missing or non-object value reads as an
// empty object); no trichrome block and nothing checked.
FlatFieldReference ReadDocumentFlatField(const QJsonValue& value);

// Document key `flatFieldReferenceLocations`: written only beside
// `flatField`, for the reference's own asset, with 1..64 paths.
std::optional<QJsonObject> WriteFlatFieldReferenceLocations(const FlatFieldReferenceLocations& locations,
                                                            const FlatFieldReference& reference);
// The locations when the reference names a well-formed asset and the object
// is for that asset with 1..64 paths of 1..4096 UTF-16 code units; empty in
// every other case, silently.
FlatFieldReferenceLocations ReadFlatFieldReferenceLocations(const QJsonValue& value,
                                                            const FlatFieldReference& reference);

}  // namespace vell
