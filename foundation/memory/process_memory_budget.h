// The process's memory budget for work that is not handed one by its
// caller, such as an input decode started directly. Sized once, on first
// use, from the memory then available (ReadSystemMemoryInfo, with its
// developer overrides); each tier may use all of it.
#pragma once

#include <memory>

namespace vell {

class MemoryBudget;

std::shared_ptr<MemoryBudget> ProcessMemoryBudget();

}  // namespace vell
