// The `ccmFlatFieldReuse` object: exactly four keys, the two bindings in the
// strict reference form.
#pragma once

#include <optional>

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/ccm_flat_field_reuse.h"

namespace vell {

QJsonObject WriteCcmFlatFieldReuse(const CcmFlatFieldReuse& reuse);
// Absent on any fault, including a record that is not valid.
std::optional<CcmFlatFieldReuse> ReadCcmFlatFieldReuse(const QJsonValue& value);

}  // namespace vell
