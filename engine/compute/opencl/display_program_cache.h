// The display programs compiled once per display key, the compile errors of
// keys that failed, and the LUT bindings the programs carry. Records are
// copied out under their cache's mutex (every pipeline, texture and sampler
// retained) and used after the mutex is released, so no lock is held while
// the device works and a rebuild never changes a record in use.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/opencl/opencl_command_buffer.h"
#include "platform/opencl/opencl_object.h"
#include "platform/opencl/opencl_program.h"

namespace vell {

// A program's LUT images and samplers with their binding slots, and the
// slot of the output image: one past the highest LUT slot.
struct LutBindingSet {
  std::vector<platform::ClMem> textures;
  std::vector<platform::ClSampler> samplers;
  std::vector<std::int32_t> textureIndices;
  std::int32_t outputTextureIndex = 0;
};

// Binds LUT i's image at argument `first + 2 i` and its sampler right after
// it, in the order of the set.
void BindLutResources(platform::OpenClCommandBuffer::Arguments& arguments, const LutBindingSet& luts,
                      cl_uint first);

inline constexpr std::array<const char*, 26> kKeyedDisplayKernels = {
    "ocio_display",
    "ocio_display_bgra8",
    "rgb_display_bgra8",
    "linear_rgb_display_bgra8",
    "rgb8_display_bgra8",
    "apply_per_frame_display_bgra8",
    "apply_roll_display_bgra8",
    "apply_per_frame_display_rgb16",
    "apply_roll_display_rgb16",
    "apply_per_frame_display_float",
    "apply_roll_display_float",
    "apply_per_frame_hdr_master_float",
    "apply_roll_hdr_master_float",
    "hdr_geometry_rgb12",
    "hdr_geometry_uhdr_gainmap",
    "hdr_geometry_apple_gainmap",
    "hdr_geometry_edr16f",
    "adjusted_adx_hdr_master",
    "apply_per_frame_display_edr16f",
    "apply_roll_display_edr16f",
    "apply_per_frame_display_rgb12",
    "apply_roll_display_rgb12",
    "apply_per_frame_display_uhdr_gainmap",
    "apply_roll_display_uhdr_gainmap",
    "apply_per_frame_display_apple_gainmap",
    "apply_roll_display_apple_gainmap",
};

inline constexpr std::array<const char*, 6> kCineonDisplayKernels = {
    "apply_per_frame_cineon_bgra8", "apply_roll_cineon_bgra8", "probe_per_frame_cineon_codes",
    "probe_roll_cineon_codes",      "sample_per_frame_adx_codes", "sample_roll_adx_codes",
};

// A pipeline that failed to build stays empty; drivers test the ones they
// need.
struct KeyedDisplayProgram {
  bool usesSourceGain = false;
  std::array<platform::OpenClPipeline, kKeyedDisplayKernels.size()> pipelines;
  LutBindingSet luts;
};

struct CineonDisplayProgram {
  std::array<platform::OpenClPipeline, kCineonDisplayKernels.size()> pipelines;
  LutBindingSet luts;
  float viewerGamma = 1.0f;
};

struct AcesDisplayProgram {
  std::array<platform::OpenClPipeline, 13> pipelines;
  LutBindingSet luts;
  platform::ClMem extra;
};

// Compile errors are kept to this many characters.
inline constexpr std::size_t kProgramErrorLimit = 512;

class DisplayProgramCaches {
 public:
  std::optional<KeyedDisplayProgram> FindKeyed(const std::string& key) const;
  bool HasKeyed(const std::string& key) const;
  // Keeps the first record of a key.
  void InsertKeyed(const std::string& key, KeyedDisplayProgram program);

  // The record of the key, or the empty record (no pipelines, no LUTs,
  // output slot 0, viewer gamma 1).
  CineonDisplayProgram FindCineonProgram(const std::string& key) const;
  bool HasCineon(const std::string& key) const;
  void InsertCineon(const std::string& key, CineonDisplayProgram program);

  std::optional<AcesDisplayProgram> FindAces(const std::string& key) const;
  bool HasAces(const std::string& key) const;
  void InsertAces(const std::string& key, AcesDisplayProgram program);

  // Stores "<stage>:<error>" (or the stage alone when the error is empty;
  // "unknown" for an empty stage), cut to 512 characters, as the key's
  // error; a builder that finds an error for its key does not compile again.
  void RecordProgramError(const std::string& key, std::string_view stage, std::string_view error);
  std::optional<std::string> ProgramError(const std::string& key) const;
  void EraseProgramError(const std::string& key);

 private:
  mutable std::mutex keyedMutex_;
  std::unordered_map<std::string, KeyedDisplayProgram> keyed_;
  // Guards the Cineon programs and the error map.
  mutable std::mutex programMutex_;
  std::unordered_map<std::string, CineonDisplayProgram> cineon_;
  std::unordered_map<std::string, std::string> errors_;
  mutable std::mutex acesMutex_;
  std::unordered_map<std::string, AcesDisplayProgram> aces_;
};

}  // namespace vell
