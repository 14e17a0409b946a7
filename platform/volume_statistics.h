// Facts about the mounted volume that holds a path, on Linux: whether it is
// mounted read-only, its size and the space left to unprivileged users, and
// a stable identifier ("uuid:<uuid>" where the kernel's by-uuid links know
// the device, else the device the volume is mounted from).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vell::platform {

struct VolumeStatistics {
  bool readOnly = false;
  std::uint64_t capacityBytes = 0;   // total blocks x fragment size
  std::uint64_t availableBytes = 0;  // blocks available to unprivileged users x fragment size
  std::string volumeId;              // empty when no mount source is known
};

// statvfs of `path` or, while that fails because the path does not exist,
// of its nearest existing ancestor. False (with the errno of the last
// failing call in `error_number`) when no statistics could be had.
bool QueryVolumeStatistics(const std::filesystem::path& path, VolumeStatistics* out, int* error_number = nullptr);

// The mount source ("/dev/sda1", "tmpfs", ...) of the device numbers
// `major`:`minor` in a mountinfo text; empty when no line has them. Octal
// escapes of the source ("\040" for a space) are decoded.
std::string MountSourceOfDevice(std::string_view mountinfo, unsigned major, unsigned minor);

// "uuid:<uuid>" when an entry of `by_uuid_directory` resolves to the device
// `source`, else `source` itself.
std::string VolumeIdOfSource(const std::string& source,
                             const std::filesystem::path& by_uuid_directory = "/dev/disk/by-uuid");

}  // namespace vell::platform
