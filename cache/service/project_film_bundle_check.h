// The check that keeps a project's derived film model inside its bundle: the
// bundle is a real ".kestrine" directory holding its project record, and
// ".derived" is a real directory directly inside it whose film model file,
// if present, is a regular file and never a link.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vell {

inline constexpr std::string_view kProjectFilmModelFileName = "film_model_v1.json";
inline constexpr std::string_view kProjectFilmBundleInvalid = "project_film_bundle_invalid";
inline constexpr std::string_view kProjectFilmProjectJsonInvalid = "project_film_project_json_invalid";
inline constexpr std::string_view kProjectFilmDerivedMissing = "project_film_derived_missing";
inline constexpr std::string_view kProjectFilmDerivedCreateFailed = "project_film_derived_create_failed";
inline constexpr std::string_view kProjectFilmDerivedInvalid = "project_film_derived_invalid";
inline constexpr std::string_view kProjectFilmDerivedEscape = "project_film_derived_escape";
inline constexpr std::string_view kProjectFilmArtifactMissing = "project_film_artifact_missing";
inline constexpr std::string_view kProjectFilmArtifactInvalid = "project_film_artifact_invalid";

struct ProjectFilmBundleCheck {
  bool ok = false;
  std::filesystem::path bundle;    // canonical
  std::filesystem::path derived;   // canonical ".derived"
  std::filesystem::path artifact;  // derived / "film_model_v1.json"
};

// With `create` a missing ".derived" is made (through the anchored layer)
// and a missing artifact is accepted. `reason` is "none" on success.
ProjectFilmBundleCheck CheckProjectFilmBundle(const std::filesystem::path& bundle, bool create,
                                              std::string* reason = nullptr);

}  // namespace vell
