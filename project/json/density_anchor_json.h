// The JSON of one density anchor and of a `densityAnchors` pair. Readers
// never fail: an anchor they cannot accept is kept with version 0, and a
// damaged pair block reads as two such anchors, never as an empty pair.
#pragma once

#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>

#include "project/records/density_anchor.h"

namespace vell {

// Seven members; `version` is written as 0 unless the anchor is valid and
// names both its source path and its input identity.
QJsonObject WriteDensityAnchor(const DensityAnchor& anchor);
DensityAnchor ReadDensityAnchor(const QJsonValue& value);

// `dmin` and/or `dmax`, each only when present.
QJsonObject WriteDensityAnchorPair(const DensityAnchorPair& pair);
// `value` is the member's value as QJsonObject::value gives it: undefined
// when the key is absent.
DensityAnchorPair ReadDensityAnchorPair(const QJsonValue& value);

}  // namespace vell
