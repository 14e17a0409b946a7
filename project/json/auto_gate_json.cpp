#include "project/json/auto_gate_json.h"

#include "project/json/json_values.h"

namespace vell {

QJsonObject WriteAutoGate(const AutoGateRecord& r) {
  QJsonObject o;
  o.insert("valid", r.valid);
  o.insert("top", json::FloatValue(r.top));
  o.insert("bottom", json::FloatValue(r.bottom));
  o.insert("left", json::FloatValue(r.left));
  o.insert("right", json::FloatValue(r.right));
  o.insert("rotation", json::FloatValue(r.rotation));
  o.insert("confidence", json::FloatValue(r.confidence));
  o.insert("evidence", json::Text(r.evidence));
  o.insert("rejectReason", json::Text(r.rejectReason));
  o.insert("sourceSha256", json::Text(r.sourceSha256));
  o.insert("algorithmVersion", r.algorithmVersion);
  if (!r.inputIdentity.empty()) o.insert("inputIdentity", json::Text(r.inputIdentity));
  return o;
}

AutoGateRecord ReadAutoGate(const QJsonObject& o) {
  AutoGateRecord r;
  r.valid = json::BoolOr(o.value("valid"), false);
  r.top = json::FloatOr(o.value("top"), 0.0f);
  r.bottom = json::FloatOr(o.value("bottom"), 0.0f);
  r.left = json::FloatOr(o.value("left"), 0.0f);
  r.right = json::FloatOr(o.value("right"), 0.0f);
  r.rotation = json::FloatOr(o.value("rotation"), 0.0f);
  r.confidence = json::FloatOr(o.value("confidence"), 0.0f);
  r.evidence = json::TextOr(o.value("evidence"));
  r.rejectReason = json::TextOr(o.value("rejectReason"));
  r.sourceSha256 = json::TextOr(o.value("sourceSha256"));
  r.algorithmVersion = json::Int32Or(o.value("algorithmVersion"), 0);
  r.inputIdentity = json::TextOr(o.value("inputIdentity"));
  return r;
}

}  // namespace vell
