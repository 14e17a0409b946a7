#include "cache/service/project_film_bundle_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "foundation/files/anchored_path_walk.h"

namespace vell {
namespace {

namespace fs = std::filesystem;

bool IsRealDirectory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRealRegularFile(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ProjectFilmBundleCheck Refuse(std::string* reason, std::string_view code) {
  if (reason != nullptr) reason->assign(code);
  return {};
}

}  // namespace

ProjectFilmBundleCheck CheckProjectFilmBundle(const fs::path& bundle, bool create, std::string* reason) {
  if (reason != nullptr) reason->clear();
  const fs::path normal = bundle.lexically_normal();
  if (!normal.has_root_directory() || normal.extension() != ".kestrine" || !IsRealDirectory(normal)) {
    return Refuse(reason, kProjectFilmBundleInvalid);
  }
  if (!IsRealRegularFile(normal / "project.ktpr") && !IsRealRegularFile(normal / "project.json")) {
    return Refuse(reason, kProjectFilmProjectJsonInvalid);
  }
  std::error_code ec;
  const fs::path canonical = fs::canonical(normal, ec);
  if (ec) return Refuse(reason, kProjectFilmBundleInvalid);

  const fs::path derived = canonical / ".derived";
  struct stat st {};
  if (::stat(derived.c_str(), &st) != 0) {
    if (errno != ENOENT || !create) return Refuse(reason, kProjectFilmDerivedMissing);
    std::string walk_error;
    if (EnsureAnchoredDirectory(derived, nullptr, &walk_error, kCreateDirect) == nullptr ||
        !IsRealDirectory(derived)) {
      return Refuse(reason, kProjectFilmDerivedCreateFailed);
    }
  }
  if (!IsRealDirectory(derived)) return Refuse(reason, kProjectFilmDerivedInvalid);
  const fs::path canonical_derived = fs::canonical(derived, ec);
  if (ec || canonical_derived.parent_path() != canonical || canonical_derived.filename() != ".derived") {
    return Refuse(reason, kProjectFilmDerivedEscape);
  }

  const fs::path artifact = canonical_derived / kProjectFilmModelFileName;
  if (::lstat(artifact.c_str(), &st) != 0) {
    if (!(create && errno == ENOENT)) {
      return Refuse(reason, create ? kProjectFilmArtifactInvalid : kProjectFilmArtifactMissing);
    }
  } else if (!S_ISREG(st.st_mode)) {
    return Refuse(reason, kProjectFilmArtifactInvalid);
  }
  if (reason != nullptr) *reason = "none";
  return {true, canonical, canonical_derived, artifact};
}

}  // namespace vell
