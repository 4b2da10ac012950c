#include "url/url.h"

namespace tovek::url {

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin o;
  o.opaque = false;
  o.scheme = std::move(scheme);
  o.host = std::move(host);
  o.port = port;
  return o;
}
std::string Origin::serialize() const { return "null"; }
bool Origin::same_origin(const Origin&) const { return false; }

std::string Url::href() const { return {}; }
std::string Url::href_without_fragment() const { return {}; }
std::string Url::host() const { return {}; }
std::string Url::hostname() const { return host_; }
std::string Url::port() const { return {}; }
std::optional<uint16_t> Url::port_number() const { return port_; }
std::string Url::pathname() const { return {}; }
std::string Url::search() const { return {}; }
std::string Url::hash() const { return {}; }
bool Url::is_special() const { return false; }
Origin Url::origin() const { return {}; }
bool Url::set_scheme(std::string_view) { return false; }
bool Url::set_port(std::optional<uint16_t>) { return false; }
bool Url::set_port(std::string_view) { return false; }
void Url::set_query(std::optional<std::string_view>) {}
void Url::set_fragment(std::optional<std::string_view>) {}
bool Url::cannot_have_port() const { return true; }
std::string Url::serialize_path() const { return {}; }

std::optional<Url> parse(std::string_view, const Url*) { return std::nullopt; }
std::optional<Url> parse(std::string_view, std::string_view) { return std::nullopt; }
bool can_parse(std::string_view, const Url*) { return false; }
bool is_special_scheme(std::string_view) { return false; }
std::optional<uint16_t> default_port(std::string_view) { return std::nullopt; }
std::optional<std::string> parse_host(std::string_view, bool) { return std::nullopt; }
std::optional<std::string> domain_to_ascii(std::string_view, bool) { return std::nullopt; }
std::string percent_decode(std::string_view input) { return std::string(input); }
FormPairs form_urlencoded_parse(std::string_view) { return {}; }
std::optional<std::string> form_urlencoded_get(const FormPairs&, std::string_view) { return std::nullopt; }
std::string form_urlencoded_serialize(const FormPairs&) { return {}; }

}  // namespace tovek::url
