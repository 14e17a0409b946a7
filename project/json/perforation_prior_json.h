// The `perforationPrior` object of the project JSON. Only priors that pass
// IsValidPerforationPrior for the current detector are written or read.
#pragma once

#include <optional>

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/perforation_prior.h"

namespace vell {

// Nothing for a prior that is not valid for the current detector and policy
// (the document then leaves the key out).
std::optional<QJsonObject> WritePerforationPrior(const PerforationPrior& prior);
// Present only for a complete, well-typed object whose prior is valid; an
// absent, damaged or stale prior reads as absent.
std::optional<PerforationPrior> ReadPerforationPrior(const QJsonValue& value);

}  // namespace vell
