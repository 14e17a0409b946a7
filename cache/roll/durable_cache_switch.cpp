#include "cache/roll/durable_cache_switch.h"

#include <QString>
#include <QSysInfo>
#include <QtGlobal>

#include <libraw/libraw_version.h>
#include <opencv2/core/version.hpp>

#include <optional>

#include "cache/roll/calibration_algorithm_version.h"
#include "foundation/environment_switches.h"

namespace vell {
namespace {

#define VELL_STRINGIFY_INNER(x) #x
#define VELL_STRINGIFY(x) VELL_STRINGIFY_INNER(x)

constexpr const char* kLibRawVersion = VELL_STRINGIFY(LIBRAW_MAJOR_VERSION) "." VELL_STRINGIFY(
    LIBRAW_MINOR_VERSION) "." VELL_STRINGIFY(LIBRAW_PATCH_VERSION);

}  // namespace

bool UseDurableCacheV2() {
  const std::optional<std::string> value = EnvValue(kLegacyDurableCacheVariable);
  return !value.has_value() || value->empty() || *value == "0";
}

std::string BuildCacheEnvironmentTag(std::string_view backend) {
  std::string tag = "calib=" + std::to_string(CurrentCalibrationAlgorithmVersion());
  tag += "|qt=" QT_VERSION_STR;
  tag += "|opencv=" CV_VERSION;
  tag += "|libraw=";
  tag += kLibRawVersion;
  tag += "|os=" + QSysInfo::productType().toStdString() + "-" + QSysInfo::productVersion().toStdString();
  tag += "|arch=" + QSysInfo::currentCpuArchitecture().toStdString();
  tag += "|backend=";
  tag += backend;
  return tag;
}

}  // namespace vell
