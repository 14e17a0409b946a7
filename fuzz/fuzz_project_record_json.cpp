// Project JSON record readers: every reader of a frame member, anchor, gate,
// stitch, prior, flat-field and CCM reuse object, given the parsed input as
// the frame object and each of its member values. Readers must never crash,
// and what they accept must write and read back the same.
#include <cstdint>
#include <cstdlib>

#include <QtCore/QByteArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include "project/json/auto_gate_json.h"
#include "project/json/ccm_flat_field_reuse_json.h"
#include "project/json/density_anchor_json.h"
#include "project/json/flat_field_reference_json.h"
#include "project/json/frame_member_json.h"
#include "project/json/input_color_recipe_json.h"
#include "project/json/perforation_prior_json.h"
#include "project/json/positive_adjust_json.h"
#include "project/json/stitch_input_json.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void ReadValue(const QJsonValue& value, const vell::FlatFieldReference& reference) {
  using namespace vell;
  PositiveAdjust adjust;
  if (ReadPositiveAdjust(value, &adjust)) {
    PositiveAdjust again;
    Require(ReadPositiveAdjust(WritePositiveAdjust(adjust), &again) && again == adjust);
  }
  ReadDensityAnchor(value);
  InputColorRecipe recipe;
  if (ReadInputColorRecipeJson(value.toObject(), &recipe)) {
    const auto written = WriteInputColorRecipeJson(recipe);
    InputColorRecipe again;
    Require(written && ReadInputColorRecipeJson(*written, &again) && InputColorRecipeEquals(again, recipe));
  }
  ReadDensityAnchorPair(value);
  ReadAutoGate(value.toObject());
  if (const auto stitch = ReadStitchInput(value)) Require(ReadStitchInput(WriteStitchInput(*stitch)) == stitch);
  if (const auto prior = ReadPerforationPrior(value)) {
    const auto written = WritePerforationPrior(*prior);
    Require(written && ReadPerforationPrior(*written) == prior);
  }
  ReadTrichromeFlatFieldChannels(value);
  ReadStrictFlatFieldReference(value);
  ReadDocumentFlatField(value);
  ReadFlatFieldReferenceLocations(value, reference);
  if (const auto reuse = ReadCcmFlatFieldReuse(value)) {
    Require(ReadCcmFlatFieldReuse(WriteCcmFlatFieldReuse(*reuse)) == reuse);
  }
  vell::AdjustCurve curve;
  ReadCurvePointsJson(value.toArray(), &curve);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vell;
  static const int quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
  }();
  (void)quiet;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const QJsonObject frame = doc.object();
  const LensCorrectionSettings lens = ReadLensCorrectionJson(frame);
  Require(IsValidLensGeometryRecipe(lens));
  ReadFrameAdjustJson(frame);
  ReadPerforationJson(frame);
  for (const HealingStroke& stroke : ReadHealingStrokesJson(frame)) Require(IsValidHealingStroke(stroke));
  const FlatFieldReference reference = ReadDocumentFlatField(frame.value("flatField"));
  for (auto it = frame.begin(); it != frame.end(); ++it) ReadValue(it.value(), reference);
  if (doc.isArray()) {
    for (const QJsonValue& value : doc.array()) ReadValue(value, reference);
  }
  return 0;
}
