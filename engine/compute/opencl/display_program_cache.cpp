#include "engine/compute/opencl/display_program_cache.h"

#include <utility>

namespace vell {

void BindLutResources(platform::OpenClCommandBuffer::Arguments& arguments, const LutBindingSet& luts,
                      cl_uint first) {
  for (std::size_t i = 0; i < luts.textures.size() && i < luts.samplers.size(); ++i) {
    const auto position = static_cast<cl_uint>(first + 2 * i);
    arguments.Buffer(position, luts.textures[i].get());
    arguments.Sampler(position + 1, luts.samplers[i].get());
  }
}

std::optional<KeyedDisplayProgram> DisplayProgramCaches::FindKeyed(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(keyedMutex_);
  const auto it = keyed_.find(key);
  if (it == keyed_.end()) return std::nullopt;
  return it->second;
}

bool DisplayProgramCaches::HasKeyed(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(keyedMutex_);
  return keyed_.count(key) != 0;
}

void DisplayProgramCaches::InsertKeyed(const std::string& key, KeyedDisplayProgram program) {
  const std::lock_guard<std::mutex> lock(keyedMutex_);
  keyed_.try_emplace(key, std::move(program));
}

CineonDisplayProgram DisplayProgramCaches::FindCineonProgram(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(programMutex_);
  const auto it = cineon_.find(key);
  return it == cineon_.end() ? CineonDisplayProgram{} : it->second;
}

bool DisplayProgramCaches::HasCineon(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(programMutex_);
  return cineon_.count(key) != 0;
}

void DisplayProgramCaches::InsertCineon(const std::string& key, CineonDisplayProgram program) {
  const std::lock_guard<std::mutex> lock(programMutex_);
  cineon_.try_emplace(key, std::move(program));
}

std::optional<AcesDisplayProgram> DisplayProgramCaches::FindAces(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(acesMutex_);
  const auto it = aces_.find(key);
  if (it == aces_.end()) return std::nullopt;
  return it->second;
}

bool DisplayProgramCaches::HasAces(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(acesMutex_);
  return aces_.count(key) != 0;
}

void DisplayProgramCaches::InsertAces(const std::string& key, AcesDisplayProgram program) {
  const std::lock_guard<std::mutex> lock(acesMutex_);
  aces_.try_emplace(key, std::move(program));
}

void DisplayProgramCaches::RecordProgramError(const std::string& key, std::string_view stage,
                                              std::string_view error) {
  std::string text(stage.empty() ? std::string_view("unknown") : stage);
  if (!error.empty()) {
    text.push_back(':');
    text.append(error);
  }
  if (text.size() > kProgramErrorLimit) text.resize(kProgramErrorLimit);
  const std::lock_guard<std::mutex> lock(programMutex_);
  errors_[key] = std::move(text);
}

std::optional<std::string> DisplayProgramCaches::ProgramError(const std::string& key) const {
  const std::lock_guard<std::mutex> lock(programMutex_);
  const auto it = errors_.find(key);
  if (it == errors_.end()) return std::nullopt;
  return it->second;
}

void DisplayProgramCaches::EraseProgramError(const std::string& key) {
  const std::lock_guard<std::mutex> lock(programMutex_);
  errors_.erase(key);
}

}  // namespace vell
