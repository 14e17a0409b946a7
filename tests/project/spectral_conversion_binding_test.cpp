#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "project/spectral_conversion_binding.h"

namespace vell {
namespace {

TEST(SpectralConversionBinding, CopiesShareTheImmutableFlatField) {
  std::optional<SpectralConversionBinding> first = SpectralConversionBinding{};
  auto flat = std::make_shared<FlatFieldCalibration>();
  flat->cameraMake.assign("Make");
  first->nativeFlatField = std::move(flat);
  first->sourceSha256 = {std::string(64, 'a')};
  const SpectralConversionBinding second = *first;
  EXPECT_EQ(second.nativeFlatField.get(), first->nativeFlatField.get());
  first.reset();
  ASSERT_TRUE(second.nativeFlatField);
  EXPECT_EQ(second.nativeFlatField->cameraMake, "Make");
  EXPECT_EQ(second.nativeFlatField.use_count(), 1);
}

TEST(SpectralConversionBinding, BuiltInJsonRefusesEveryBindingWithItsReason) {
  QJsonObject object;
  object.insert("schema", "kestrine.spectral-conversion/2");
  std::string reason;
  EXPECT_FALSE(BuiltInSpectralConversionJson().Read(object, 3, &reason).has_value());
  EXPECT_EQ(reason, "spectral_recipe_schema_unsupported");
  EXPECT_FALSE(BuiltInSpectralConversionJson().Read(object, 3, nullptr).has_value());
  EXPECT_FALSE(BuiltInSpectralConversionJson().Write(SpectralConversionBinding{}).has_value());
}

}  // namespace
}  // namespace vell
