// Input colour profiles for tests: serialised Little CMS profiles, the
// engine's own linear profiles validated as embedded profiles, and
// runtimes that bind a profile in the RGB role.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/color/icc/lcms_handles.h"

namespace vell {
struct ValidatedIccProfile;
class InputIccRuntime;
}  // namespace vell

namespace vell {
class ApplyBackend;
}

namespace vell::testing {

// Serialises a Little CMS profile handle and closes it; empty on failure.
std::vector<std::uint8_t> SaveIccProfile(void* profile);
std::vector<std::uint8_t> SaveIccProfile(LcmsProfile profile);

// The working space's linear Rec. 2020 and linear sRGB profiles as the
// engine builds them, validated.
std::shared_ptr<const ValidatedIccProfile> ValidatedLinearRec2020Profile();
std::shared_ptr<const ValidatedIccProfile> ValidatedLinearSrgbProfile();

// A verified runtime whose recipe binds `profile` in the RGB role only; its
// slots are built on `backend` (the CPU alone when null).
std::shared_ptr<InputIccRuntime> RgbRoleRuntime(const std::shared_ptr<const ValidatedIccProfile>& profile,
                                                ApplyBackend* backend = nullptr);

}  // namespace vell::testing
