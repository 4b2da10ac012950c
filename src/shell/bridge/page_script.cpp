#include "shell/bridge/page_script.h"

#include "bridge_assets.h"
#include "build_config/build_config.h"
#include "core/json.h"
#include "core/text.h"
#include "shell/bridge/access.h"

namespace tovek::shell::bridge {

using core::replace_all;

std::string_view page_script_template() { return page_script_js(); }

std::string origin_literal(const url::Origin& app_origin) {
  return app_origin.opaque ? "null" : core::json::quote(app_origin.serialize());
}

std::string compose_page_script(std::string_view script, const url::Origin& app_origin, std::string_view platform,
                                std::string_view version) {
  std::string out(script);
  replace_all(out, "\"__TOVEK_ORIGIN__\"", origin_literal(app_origin));
  replace_all(out, "\"__TOVEK_PLATFORM__\"", core::json::quote(platform));
  replace_all(out, "\"__TOVEK_VERSION__\"", core::json::quote(version));
  replace_all(out, "\"__TOVEK_DEVICE__\"", "true");
  return out;
}

std::string compose_page_script(const url::Origin& app_origin) {
  return compose_page_script(page_script_template(), app_origin, build_platform(), build_config::kVersion);
}

}  // namespace tovek::shell::bridge
