// Flat-field calibrations for synthetic captures: a small grid with one
// gain everywhere, made for the camera the synthetic DNG writer names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vell {
struct FlatFieldCalibration;
}

namespace vell::testing {

// A valid 2 x 2 grid of `gain` in every channel with full confidence, for a
// Bayer capture of the given visible size by the writer's default camera,
// bound to the decode context identity `primaryInputSha256`.
std::shared_ptr<FlatFieldCalibration> UniformBayerFlatField(std::uint32_t visibleWidth, std::uint32_t visibleHeight,
                                                            float gain, const std::string& primaryInputSha256);

}  // namespace vell::testing
