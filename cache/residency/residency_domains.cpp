#include "cache/residency/residency_domains.h"

#include <utility>

#include "cache/residency/pending_spill_pool.h"
#include "foundation/memory/memory_budget.h"
#include "foundation/memory/saturating_bytes.h"

namespace vell {
namespace {

constexpr std::string_view kPreviewCategory = "cache.preview";
constexpr std::string_view kArtifactCategory = "cache.artifact";
constexpr std::string_view kPreviewSpillVersion = "3";

std::size_t IndexOf(ResidencyDomain domain) { return static_cast<std::size_t>(domain); }

std::uint64_t BudgetOf(const ResidencyDomainBudgets& budgets, ResidencyDomain domain) {
  switch (domain) {
    case ResidencyDomain::kTransmittanceF32: return budgets.transmittance;
    case ResidencyDomain::kDisplayRgb8: return budgets.display;
    case ResidencyDomain::kDemaskedRgb8: return budgets.demasked;
    case ResidencyDomain::kDemaskedBaseF32: return budgets.demaskedBase;
  }
  return 1;
}

}  // namespace

std::string_view ResidencyDomainName(ResidencyDomain domain) {
  switch (domain) {
    case ResidencyDomain::kTransmittanceF32: return "transmittance_f32";
    case ResidencyDomain::kDisplayRgb8: return "display_rgb8";
    case ResidencyDomain::kDemaskedRgb8: return "demasked_rgb8";
    case ResidencyDomain::kDemaskedBaseF32: return "demasked_base_f32";
  }
  return "unknown";
}

bool ResidencyDomainHasDiskTier(ResidencyDomain domain) { return domain != ResidencyDomain::kDemaskedBaseF32; }

CacheResidencyConfig ResidencyDomainConfig(ResidencyDomain domain, std::shared_ptr<MemoryBudget> processBudget) {
  CacheResidencyConfig config;
  config.cacheDomain = std::string(ResidencyDomainName(domain));
  config.category = std::string(kPreviewCategory);
  config.spillVersion = std::string(kPreviewSpillVersion);
  config.budget = std::move(processBudget);
  switch (domain) {
    case ResidencyDomain::kTransmittanceF32:
      config.entryLimit = 128;
      config.spillFormat = ResidencySpillFormat::kNpyFloat32;
      config.writeMode = ResidencyWriteMode::kWriteThrough;
      break;
    case ResidencyDomain::kDisplayRgb8:
      config.entryLimit = 128;
      config.spillFormat = ResidencySpillFormat::kPngRgb8;
      config.writeMode = ResidencyWriteMode::kWriteBack;
      break;
    case ResidencyDomain::kDemaskedRgb8:
      config.entryLimit = 12;
      config.spillFormat = ResidencySpillFormat::kPngRgb8;
      config.writeMode = ResidencyWriteMode::kWriteThrough;
      break;
    case ResidencyDomain::kDemaskedBaseF32:
      config.category = std::string(kArtifactCategory);
      config.entryLimit = 48;
      config.spillFormat = ResidencySpillFormat::kNpyFloat32;
      config.writeMode = ResidencyWriteMode::kWriteBack;
      config.spillVersion.clear();  // never spills
      config.budget.reset();
      break;
  }
  return config;
}

ResidencyDomainSet::ResidencyDomainSet(const ResidencyDomainBudgets& budgets,
                                       std::shared_ptr<MemoryBudget> processBudget)
    : pool_(std::make_shared<PendingSpillPool>(budgets.pendingSpill, processBudget)) {
  for (const ResidencyDomain domain : kResidencyDomains) {
    auto manager =
        std::make_unique<CacheResidencyManager>(ResidencyDomainConfig(domain, processBudget), BudgetOf(budgets, domain));
    if (ResidencyDomainHasDiskTier(domain)) {
      manager->SetPendingSpillPool(pool_);
      manager->SetPendingWriteLimit(budgets.pendingSpill);
    }
    domains_[IndexOf(domain)] = std::move(manager);
  }
}

ResidencyDomainSet::~ResidencyDomainSet() {
  for (const ResidencyDomain domain : {ResidencyDomain::kDemaskedRgb8, ResidencyDomain::kDemaskedBaseF32,
                                       ResidencyDomain::kDisplayRgb8, ResidencyDomain::kTransmittanceF32}) {
    domains_[IndexOf(domain)].reset();
  }
  pool_.reset();
}

CacheResidencyManager& ResidencyDomainSet::Domain(ResidencyDomain domain) { return *domains_[IndexOf(domain)]; }

void ResidencyDomainSet::Rebudget(const ResidencyDomainBudgets& budgets) {
  pool_->SetLimit(budgets.pendingSpill);
  for (const ResidencyDomain domain : kResidencyDomains) Domain(domain).SetByteBudget(BudgetOf(budgets, domain));
  for (const ResidencyDomain domain : kResidencyDomains) {
    if (ResidencyDomainHasDiskTier(domain)) Domain(domain).SetPendingWriteLimit(budgets.pendingSpill);
  }
}

void ResidencyDomainSet::ClearAll(const char* reason) {
  for (const ResidencyDomain domain : kResidencyDomains) Domain(domain).ClearDomain(reason);
}

std::uint64_t ResidencyDomainSet::ReclaimBytes(std::uint64_t wanted) {
  const std::uint64_t fromDisplay = Domain(ResidencyDomain::kDisplayRgb8).ReclaimBytes(wanted);
  if (fromDisplay >= wanted) return fromDisplay;
  return SatAdd(fromDisplay, Domain(ResidencyDomain::kDemaskedRgb8).ReclaimBytes(wanted - fromDisplay));
}

std::uint64_t ResidencyDomainSet::CacheBytes() const {
  std::uint64_t total = 0;
  for (const auto& manager : domains_) total = SatAdd(total, manager->CacheBytes());
  return total;
}

std::uint64_t ResidencyDomainSet::PendingWriteBytes() const {
  std::uint64_t total = 0;
  for (const auto& manager : domains_) total = SatAdd(total, manager->PendingWriteBytes());
  return total;
}

}  // namespace vell
