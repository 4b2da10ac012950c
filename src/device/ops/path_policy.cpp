#include "device/ops/path_policy.h"

namespace tovek::device::ops {

PathForm native_path_form() {
#ifdef _WIN32
  return PathForm::windows;
#else
  return PathForm::posix;
#endif
}

std::optional<std::string> normalize_windows_path(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_posix_path(std::string_view) { return std::nullopt; }
std::optional<std::string> normalize_path(PathForm form, std::string_view text) {
  return form == PathForm::windows ? normalize_windows_path(text) : normalize_posix_path(text);
}
std::optional<std::string> resolve_request_path(PathForm, std::string_view, std::string_view) {
  return std::nullopt;
}
PathPolicy PathPolicy::build(PathForm form, std::string_view, const std::vector<std::string>&, const EnvLookup&,
                             const FinalPathLookup&) {
  PathPolicy p;
  p.form_ = form;
  return p;
}
PathPolicy PathPolicy::from_entries(PathForm form, const std::vector<std::string>&) {
  PathPolicy p;
  p.form_ = form;
  return p;
}
bool PathPolicy::is_denied(std::string_view) const { return true; }
bool has_denied_name(PathForm, std::string_view) { return true; }

}  // namespace tovek::device::ops
