// URL parsing and serialisation, origins and application/x-www-form-urlencoded text, following the
// rules web browsers use, so that the shell and the page agree on what a URL means.
//
// Every entry point takes arbitrary bytes: bad input gives std::nullopt / false, never an exception, and
// the work is bounded by the input's length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovek::url {

// The origin of a URL: a (scheme, host, port) tuple for http, https, ws, wss and ftp; opaque otherwise.
struct Origin {
  bool opaque = true;
  std::string scheme;            // lower case, without ':'
  std::string host;              // serialised host ("example.com", "127.0.0.1", "[::1]")
  std::optional<uint16_t> port;  // nullopt when the URL had none (or the scheme's default)

  static Origin make_opaque() { return Origin{}; }
  static Origin make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port);

  // "null" for an opaque origin, else "scheme://host[:port]" (the default port is never written).
  std::string serialize() const;

  // Tuple origins are the same when scheme, host and effective port (a default port counts as the
  // scheme's default) are equal. An opaque origin is never the same origin as anything, itself
  // included: we cannot tell two opaque origins apart, so we refuse rather than guess.
  bool same_origin(const Origin& other) const;
};

// What kind of host a URL has.
enum class HostKind : uint8_t { none, empty, domain, ipv4, ipv6, opaque };

// A parsed URL. Build one with parse(); the default-constructed value is the empty, non-special URL
// ":" and exists only so containers can hold it.
class Url {
 public:
  Url() = default;

  // The full serialisation, fragment included.
  std::string href() const;
  // The serialisation without the fragment.
  std::string href_without_fragment() const;

  std::string protocol() const { return scheme_ + ":"; }  // "https:"
  const std::string& scheme() const { return scheme_; }   // "https"
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  bool has_credentials() const { return !username_.empty() || !password_.empty(); }

  // "host:port" (port only when present), empty when there is no host.
  std::string host() const;
  // The serialised host without port; IPv6 in brackets. Empty when there is no host.
  std::string hostname() const;
  HostKind host_kind() const { return host_kind_; }
  bool has_host() const { return host_kind_ != HostKind::none; }

  // The port as written in the serialisation: empty when none (the scheme's default port is dropped).
  std::string port() const;
  // The explicit port, nullopt when none.
  std::optional<uint16_t> explicit_port() const { return port_; }
  // The effective port: the explicit one, else the scheme's default, else nullopt.
  std::optional<uint16_t> port_number() const;

  // The path: "/a/b" for hierarchical URLs, the opaque text for mailto:, data:, javascript:, ...
  std::string pathname() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  // The path segments of a hierarchical URL (empty for opaque paths).
  const std::vector<std::string>& path_segments() const { return path_; }

  std::string search() const;  // "?q" or "" when the query is null or empty
  const std::optional<std::string>& query() const { return query_; }
  std::string hash() const;  // "#f" or "" when the fragment is null or empty
  const std::optional<std::string>& fragment() const { return fragment_; }

  bool is_special() const;
  Origin origin() const;

  // Changes the scheme the way assigning `protocol` does in a browser: the value may end with ':' and
  // anything after the first ':' is ignored. Refused (false, URL unchanged) when the value is not a
  // scheme, when it would move between special and non-special, when it would make a URL with
  // credentials or a port a file URL, or when a file URL has an empty host. A port equal to the new
  // scheme's default is dropped.
  bool set_scheme(std::string_view value);
  // Sets or clears the port. Refused for URLs that cannot have a port (no host, empty host, file).
  // A port equal to the scheme's default is stored as none.
  bool set_port(std::optional<uint16_t> port);
  // Sets the port from text the way assigning `port` does: leading digits are used, an empty value
  // clears the port, a value above 65535 or without leading digits is refused.
  bool set_port(std::string_view value);
  // Replace the query (without '?'; nullopt removes it) or the fragment (without '#').
  void set_query(std::optional<std::string_view> value);
  void set_fragment(std::optional<std::string_view> value);

  friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

 private:
  friend class Parser;

  bool cannot_have_port() const;
  std::string serialize_path() const;

  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::none;
  std::string host_;  // serialised host (brackets for IPv6)
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses input (UTF-8), relative to base when given. nullopt when the input is not a valid URL.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
// Convenience: parses base first; nullopt when either fails.
std::optional<Url> parse(std::string_view input, std::string_view base);
// True when parse() would succeed.
bool can_parse(std::string_view input, const Url* base = nullptr);

// Scheme helpers.
bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port(std::string_view scheme);

// Host parsing as the URL parser does it, returning the serialised host ("[::1]", "1.2.3.4",
// "xn--..."). For special URLs pass is_opaque = false.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque = false);
// Domain to ASCII (IDNA, non-transitional, hyphen checks off) plus the forbidden-code-point checks.
std::optional<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Percent-decoding of bytes ("%zz" stays as is).
std::string percent_decode(std::string_view input);

// application/x-www-form-urlencoded.
using FormPairs = std::vector<std::pair<std::string, std::string>>;
// Splits on '&', then on the first '='; '+' becomes a space and %XX escapes are decoded. Empty pieces
// are skipped. Invalid UTF-8 after decoding is replaced with U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);
// The value of the first pair named name, nullopt when there is none.
std::optional<std::string> form_urlencoded_get(const FormPairs& pairs, std::string_view name);
// Serialises pairs: bytes outside *-._ and alphanumerics are percent-encoded, space becomes '+'.
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace tovek::url
