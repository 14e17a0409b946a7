// The `autoGate` object: every member read with a default, nothing refused.
#pragma once

#include <QtCore/QJsonObject>

#include "project/records/auto_gate_record.h"

namespace vell {

// `inputIdentity` only when it is non-empty.
QJsonObject WriteAutoGate(const AutoGateRecord& record);
// A missing or non-object `autoGate` is handed in as an empty object.
AutoGateRecord ReadAutoGate(const QJsonObject& object);

}  // namespace vell
