// Sets (or unsets) an environment variable for a scope and restores the
// previous state afterwards.
#pragma once

#include <optional>
#include <string>

namespace vell::testing {

class ScopedEnvironmentVariable {
 public:
  // A null value unsets the variable.
  ScopedEnvironmentVariable(const char* name, const char* value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace vell::testing
