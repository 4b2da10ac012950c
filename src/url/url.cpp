/*
 * Parses URL text into a Url, writes a Url back to text, and handles origins and form-encoded
 * pairs. parse() cleans the input and gives it to a Parser, whose run() feeds step() one byte at a
 * time; step() stores finished parts in url_ and chooses the next state, while buffer_ carries the
 * unfinished part. Credentials, path, query and fragment are stored already percent-encoded, so
 * the serializers just join them with delimiters. The setters clean their input without trimming
 * its ends, and those that can fail leave the Url unchanged when they do.
 */
#include "url/url.h"

#include "url/host.h"
#include "url/percent.h"

namespace tovek::url {

namespace {

struct SchemeInfo {
  std::string_view name;
  // Empty for file, which is special but has no default port, so default_port() alone cannot tell
  // file from an unknown scheme.
  std::optional<uint16_t> port;
};
constexpr SchemeInfo kSpecial[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// The letter pair has to be a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(a[i])) != ascii_lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Segments are compared while still percent-encoded, so encoded dots must be recognised here:
// ".%2E" climbs a level just as ".." does.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

}  // namespace

// The comparison is exact, so the scheme must already be lower case. The parser lowers it while
// reading.
bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return true;
  return false;
}

std::optional<uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecial)
    if (s.name == scheme) return s.port;
  return std::nullopt;
}

// The state machine that turns text into a Url. One instance parses one input.
class Parser {
 public:
  enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::optional<Url> run();
  static bool override_scheme(Url& url, std::string_view value);
  static bool override_port(Url& url, std::string_view value);

 private:
  // Returning -1 past the end lets step() treat the end of input as one more value of c, and lets
  // states look ahead at pointer_ + 1 without a bounds check.
  int at(size_t i) const { return i < input_.size() ? static_cast<unsigned char>(input_[i]) : -1; }
  std::string_view remaining() const {
    return pointer_ + 1 < input_.size() ? std::string_view(input_).substr(pointer_ + 1) : std::string_view();
  }
  std::string_view rest_from_pointer() const {
    return pointer_ < input_.size() ? std::string_view(input_).substr(pointer_) : std::string_view();
  }
  bool special() const { return special_; }
  // special_ caches a property of the scheme, so the parser has to assign the scheme through here
  // or special() goes stale.
  void set_scheme(std::string scheme) {
    url_.scheme_ = std::move(scheme);
    special_ = is_special_scheme(url_.scheme_);
  }
  void shorten_path();
  bool set_host(std::string_view text);
  void copy_authority_from_base();

  // Each returns false on failure.
  bool step(int c);

  std::string input_;
  // Borrowed and possibly null; it must stay alive until run() returns.
  const Url* base_;
  Url url_;
  State state_ = State::scheme_start;
  size_t pointer_ = 0;
  // Shared by the collecting states. Each one clears it before handing over, except when file_host
  // passes a drive letter on to path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  // While set, a ':' belongs to the host, as in "[::1]", and does not start a port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  // The parser moves the pointer back by one to reprocess a code point in another state.
  bool reprocess_ = false;
  // Asks run() to go back to the first byte, for when the text turned out to have no scheme.
  bool restart_ = false;
  bool special_ = false;
};

// A lone drive letter in a file URL acts as the root and is not removed: from "/C:/a" one ".."
// leaves "/C:", and a second changes nothing. On an empty path this does nothing.
void Parser::shorten_path() {
  auto& path = url_.path_;
  if (url_.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) return;
  if (!path.empty()) path.pop_back();
}

// Writes to url_ after the parse has succeeded. set_scheme() must have run first, because the
// second argument depends on special().
bool Parser::set_host(std::string_view text) {
  auto host = parse_host_text(text, !special());
  if (!host) return false;
  url_.host_kind_ = host->kind;
  url_.host_ = std::move(host->text);
  return true;
}

// Needs a non-null base_. Path and query are left out because the callers treat them differently.
void Parser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_kind_ = base_->host_kind_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

std::optional<Url> Parser::run() {
  while (true) {
    const int c = at(pointer_);
    reprocess_ = false;
    restart_ = false;
    if (!step(c)) return std::nullopt;
    if (restart_) {
      pointer_ = 0;
      continue;
    }
    if (!reprocess_) {
      if (c == -1) break;
      ++pointer_;
    }
  }
  // url_ is moved out, so a Parser cannot be run a second time.
  return std::move(url_);
}

bool Parser::step(int c) {
  switch (state_) {
    case State::scheme_start:
      if (c != -1 && is_ascii_alpha(static_cast<unsigned char>(c))) {
        buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
        state_ = State::scheme;
      } else {
        state_ = State::no_scheme;
        reprocess_ = true;
      }
      return true;

    case State::scheme:
      if (c != -1 && (is_ascii_alnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) {
        buffer_ += static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        // A moved-from string has unspecified content, so it is cleared explicitly before the next
        // state appends to it.
        buffer_.clear();
        if (url_.scheme_ == "file") {
          state_ = State::file;
        } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
          // With a base of the same special scheme, "http:x" is read as a relative reference.
          // Without such a base, it goes to the authority states and x becomes the host.
          state_ = State::special_relative_or_authority;
        } else if (special()) {
          state_ = State::special_authority_slashes;
        } else if (at(pointer_ + 1) == '/') {
          state_ = State::path_or_authority;
          // Steps onto the first slash; run() then moves past it, so path_or_authority sees the
          // byte after that slash.
          ++pointer_;
        } else {
          // No slash follows the colon, as in "mailto:x", so the rest is kept as one opaque string
          // instead of segments.
          url_.opaque_path_ = std::string();
          state_ = State::opaque_path;
        }
      } else {
        // What looked like a scheme was ordinary text, as in "a/b". The buffered bytes were
        // lower-cased, so the input is read again from the start rather than reusing them.
        buffer_.clear();
        state_ = State::no_scheme;
        restart_ = true;
      }
      return true;

    case State::no_scheme:
      // A relative reference needs a base, and a base with an opaque path has no segments to
      // resolve against, so it accepts nothing but a fragment.
      if (!base_ || (base_->has_opaque_path() && c != '#')) return false;
      if (base_->has_opaque_path() && c == '#') {
        set_scheme(base_->scheme_);
        url_.opaque_path_ = base_->opaque_path_;
        url_.query_ = base_->query_;
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::relative;
        reprocess_ = true;
      } else {
        state_ = State::file;
        reprocess_ = true;
      }
      return true;

    case State::special_relative_or_authority:
      if (c == '/' && at(pointer_ + 1) == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::relative;
        reprocess_ = true;
      }
      return true;

    case State::path_or_authority:
      if (c == '/') {
        state_ = State::authority;
      } else {
        state_ = State::path;
        reprocess_ = true;
      }
      return true;

    case State::relative:
      set_scheme(base_->scheme_);
      if (c == '/') {
        state_ = State::relative_slash;
      } else if (special() && c == '\\') {
        state_ = State::relative_slash;
      } else {
        // An empty reference keeps the base's path and query. The base's fragment is not copied in
        // any branch.
        copy_authority_from_base();
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (c != -1) {
          url_.query_.reset();
          // Drops the base's last segment so the new one replaces it: "c" against "/a/b?q" gives
          // "/a/c" with no query.
          shorten_path();
          state_ = State::path;
          reprocess_ = true;
        }
      }
      return true;

    case State::relative_slash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::special_authority_ignore_slashes;
      } else if (c == '/') {
        state_ = State::authority;
      } else {
        copy_authority_from_base();
        state_ = State::path;
        reprocess_ = true;
      }
      return true;

    case State::special_authority_slashes:
      if (c == '/' && at(pointer_ + 1) == '/') {
        state_ = State::special_authority_ignore_slashes;
        ++pointer_;
      } else {
        state_ = State::special_authority_ignore_slashes;
        reprocess_ = true;
      }
      return true;

    case State::special_authority_ignore_slashes:
      if (c != '/' && c != '\\') {
        state_ = State::authority;
        reprocess_ = true;
      }
      return true;

    case State::authority:
      if (c == '@') {
        // An earlier '@' turned out to be part of the credentials, so it is put back in encoded
        // form. In "u:p@s@h" the first '@' stores u and p; at the second, the buffer becomes
        // "%40s" and is added to the password.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (unsigned char b : buffer_) {
          // The first ':' separates name from password; later ones are password text. The flag
          // outlives this loop because another '@' may follow.
          if (b == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b, EncodeSet::userinfo);
        }
        buffer_.clear();
      } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (at_sign_seen_ && buffer_.empty()) return false;
        // The bytes since the last '@' are the host and port. The pointer goes back over them so
        // the host state can read them again with its own rules; for "h:80" that is 4 bytes.
        pointer_ -= buffer_.size();
        buffer_.clear();
        state_ = State::host;
        reprocess_ = true;
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return false;
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::port;
      } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        reprocess_ = true;
        // Special URLs need a host here. File URLs do not come this way, as file_host accepts an
        // empty one.
        if (special() && buffer_.empty()) return false;
        if (!set_host(buffer_)) return false;
        buffer_.clear();
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::port:
      if (c != -1 && is_ascii_digit(static_cast<unsigned char>(c))) {
        // Leading zeros are fine; more than five significant digits can only overflow.
        if (!(buffer_ == "0"))
          buffer_ += static_cast<char>(c);
        else
          buffer_ = std::string(1, static_cast<char>(c));
        if (buffer_.size() > 5) return false;
      } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
        if (!buffer_.empty()) {
          const unsigned long value = std::stoul(buffer_);
          if (value > 65535) return false;
          const auto port = static_cast<uint16_t>(value);
          if (default_port(url_.scheme_) == port) {
            url_.port_.reset();
          } else {
            url_.port_ = port;
          }
          buffer_.clear();
        }
        state_ = State::path_start;
        reprocess_ = true;
      } else {
        return false;
      }
      return true;

    case State::file:
      set_scheme("file");
      url_.host_kind_ = HostKind::empty;
      url_.host_.clear();
      if (c == '/' || c == '\\') {
        state_ = State::file_slash;
      } else if (base_ && base_->scheme_ == "file") {
        url_.host_kind_ = base_->host_kind_;
        url_.host_ = base_->host_;
        url_.path_ = base_->path_;
        url_.query_ = base_->query_;
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        } else if (c != -1) {
          url_.query_.reset();
          // A reference that starts with its own drive letter replaces the base's path: "D:/x"
          // does not end up below "C:".
          if (!starts_with_windows_drive_letter(rest_from_pointer())) {
            shorten_path();
          } else {
            url_.path_.clear();
          }
          state_ = State::path;
          reprocess_ = true;
        }
      } else {
        state_ = State::path;
        reprocess_ = true;
      }
      return true;

    case State::file_slash:
      if (c == '/' || c == '\\') {
        state_ = State::file_host;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path_.empty() &&
              is_normalized_windows_drive_letter(base_->path_[0]))
            url_.path_.push_back(base_->path_[0]);
        }
        state_ = State::path;
        reprocess_ = true;
      }
      return true;

    case State::file_host:
      if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
        reprocess_ = true;
        if (is_windows_drive_letter(buffer_)) {
          // The buffer is kept: it becomes the first path segment.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host_kind_ = HostKind::empty;
          url_.host_.clear();
          state_ = State::path_start;
        } else {
          if (!set_host(buffer_)) return false;
          if (url_.host_ == "localhost") {
            url_.host_kind_ = HostKind::empty;
            url_.host_.clear();
          }
          buffer_.clear();
          state_ = State::path_start;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::path_start:
      // Special URLs go on to path even at the end of input, so they get at least one segment.
      // Others may end here with an empty path.
      if (special()) {
        state_ = State::path;
        if (c != '/' && c != '\\') reprocess_ = true;
      } else if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c != -1) {
        state_ = State::path;
        if (c != '/') reprocess_ = true;
      }
      return true;

    case State::path:
      if (c == -1 || c == '/' || (special() && c == '\\') || c == '?' || c == '#') {
        const bool slash = c == '/' || (special() && c == '\\');
        // A dot segment at the end leaves an empty segment to keep the trailing slash: "/a/b/.."
        // becomes "/a/" and "/a/." becomes "/a/". Before another slash nothing is added, because
        // the next segment follows.
        if (is_double_dot(buffer_)) {
          shorten_path();
          if (!slash) url_.path_.emplace_back();
        } else if (is_single_dot(buffer_) && !slash) {
          url_.path_.emplace_back();
        } else if (!is_single_dot(buffer_)) {
          // Storing "C|" as "C:" is what lets shorten_path() and later relative references
          // recognise the drive.
          if (url_.scheme_ == "file" && url_.path_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path_.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query_ = std::string();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
      }
      return true;

    case State::opaque_path:
      if (c == '?') {
        url_.query_ = std::string();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment_ = std::string();
        state_ = State::fragment;
      } else if (c == ' ') {
        // A space right before the query or fragment would be lost to trimming later; keep it visible.
        const int next = at(pointer_ + 1);
        *url_.opaque_path_ += (next == '?' || next == '#') ? "%20" : " ";
      } else if (c != -1) {
        append_encoded(*url_.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
      }
      return true;

    case State::query:
      if (c == '#' || c == -1) {
        // The query is collected raw and encoded in one go at its end. Appending works because
        // each state that switches to query has set query_ to an empty string first.
        append_encoded(*url_.query_, buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = std::string();
          state_ = State::fragment;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      return true;

    case State::fragment:
      // Reads to the end of input; a further '#' is part of the fragment.
      if (c != -1) append_encoded(*url_.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
      return true;
  }
  return false;
}

namespace {

// Browsers see text as UTF-16, so ill-formed UTF-8 reaches the parser as U+FFFD; tabs and newlines are
// dropped anywhere, and C0 controls and spaces at either end.
std::string clean_input(std::string_view raw, bool trim) {
  // The setters pass false, so spaces at the ends of a value survive and go on to encoding.
  if (trim) {
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.front()))) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(static_cast<unsigned char>(raw.back()))) raw.remove_suffix(1);
  }
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  if (!is_valid_utf8(out)) out = sanitize_utf8(out);
  return out;
}

}  // namespace

bool Parser::override_scheme(Url& url, std::string_view value) {
  const std::string input = clean_input(value, false);
  std::string buffer;
  size_t i = 0;
  if (input.empty() || !is_ascii_alpha(static_cast<unsigned char>(input[0]))) return false;
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
      buffer += static_cast<char>(ascii_lower(c));
    } else {
      break;
    }
  }
  // The value must end here or continue with ':'; what follows the ':' is ignored.
  if (i < input.size() && input[i] != ':') return false;
  // A change may not cross between special and other schemes, since host and path were parsed
  // under the old kind's rules: http to ws works, http to foo does not.
  if (url.is_special() != is_special_scheme(buffer)) return false;
  // File URLs carry neither credentials nor a port, so a URL that has either cannot become one.
  if ((url.has_credentials() || url.port_) && buffer == "file") return false;
  if (url.scheme_ == "file" && url.host_kind_ == HostKind::empty) return false;
  url.scheme_ = std::move(buffer);
  if (url.port_ && default_port(url.scheme_) == url.port_) url.port_.reset();
  return true;
}

bool Parser::override_port(Url& url, std::string_view value) {
  if (url.cannot_have_port()) return false;
  const std::string input = clean_input(value, false);
  if (input.empty()) {
    url.port_.reset();
    return true;
  }
  std::string digits;
  for (char c : input) {
    // Stops at the first non-digit, so "8080abc" sets 8080, while "abc" leaves no digits and
    // fails.
    if (!is_ascii_digit(static_cast<unsigned char>(c))) break;
    if (digits == "0") digits.clear();
    digits += c;
    if (digits.size() > 5) return false;
  }
  if (digits.empty()) return false;
  const unsigned long port = std::stoul(digits);
  if (port > 65535) return false;
  return url.set_port(static_cast<uint16_t>(port));
}

// Url --------------------------------------------------------------------------------------------------

bool Url::is_special() const { return is_special_scheme(scheme_); }

// Checked by both port setters, since a port needs a non-empty host to attach to.
bool Url::cannot_have_port() const {
  return host_kind_ == HostKind::none || host_kind_ == HostKind::empty || scheme_ == "file";
}

std::string Url::serialize_path() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  for (const auto& segment : path_) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  }
  // "/." keeps a path that starts with an empty segment from reading as an authority.
  if (host_kind_ == HostKind::none && !opaque_path_ && path_.size() > 1 && path_[0].empty()) out += "/.";
  out += serialize_path();
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::host() const {
  if (host_kind_ == HostKind::none) return {};
  if (!port_) return host_;
  return host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const { return host_; }

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::optional<uint16_t> Url::port_number() const {
  if (port_) return port_;
  return default_port(scheme_);
}

std::string Url::pathname() const { return serialize_path(); }

// An empty query and no query both give an empty string here; href() tells them apart by printing
// the bare '?'.
std::string Url::search() const { return (query_ && !query_->empty()) ? "?" + *query_ : std::string(); }

std::string Url::hash() const { return (fragment_ && !fragment_->empty()) ? "#" + *fragment_ : std::string(); }

Origin Url::origin() const {
  if (scheme_ == "blob") {
    // A blob URL carries the origin of the URL in its path.
    auto inner = parse(pathname());
    // The recursion ends after one level, because an http or https URL takes the tuple branch
    // below.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return Origin::make_opaque();
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss")
    return Origin::make_tuple(scheme_, host_, port_);
  return Origin::make_opaque();
}

bool Url::set_scheme(std::string_view value) { return Parser::override_scheme(*this, value); }

bool Url::set_port(std::optional<uint16_t> port) {
  if (cannot_have_port()) return false;
  // Keeps the rule that a default port is stored as none, which href() relies on to leave it out.
  if (port && default_port(scheme_) == *port) port.reset();
  port_ = port;
  return true;
}

bool Url::set_port(std::string_view value) { return Parser::override_port(*this, value); }

void Url::set_query(std::optional<std::string_view> value) {
  if (!value) {
    query_.reset();
    return;
  }
  std::string out;
  // A leading '?' is not stripped, so value is the query without it. An empty value sets an empty
  // query, while nullopt removes it.
  append_encoded(out, clean_input(*value, false), is_special() ? EncodeSet::special_query : EncodeSet::query);
  query_ = std::move(out);
}

void Url::set_fragment(std::optional<std::string_view> value) {
  if (!value) {
    fragment_.reset();
    return;
  }
  std::string out;
  append_encoded(out, clean_input(*value, false), EncodeSet::fragment);
  fragment_ = std::move(out);
}

// Free functions ---------------------------------------------------------------------------------------

std::optional<Url> parse(std::string_view input, const Url* base) {
  return Parser(clean_input(input, true), base).run();
}

std::optional<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return std::nullopt;
  // parsed_base is a local that lives through this call, which is as long as the Parser uses the
  // pointer.
  return parse(input, &*parsed_base);
}

bool can_parse(std::string_view input, const Url* base) { return parse(input, base).has_value(); }

// Origin -----------------------------------------------------------------------------------------------

Origin Origin::make_tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin o;
  o.opaque = false;
  o.scheme = std::move(scheme);
  o.host = std::move(host);
  o.port = port;
  return o;
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out = scheme + "://" + host;
  // A tuple may have been built with an explicit default port, so it is filtered again here.
  if (port && default_port(scheme) != port) out += ":" + std::to_string(*port);
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin matches nothing, not even itself.
  if (opaque || other.opaque) return false;
  if (scheme != other.scheme || host != other.host) return false;
  // A missing port counts as the scheme's default, so https with no port equals https with 443.
  auto effective = [](const Origin& o) { return o.port ? o.port : default_port(o.scheme); };
  return effective(*this) == effective(other);
}

// Forms ------------------------------------------------------------------------------------------------

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs pairs;
  size_t start = 0;
  // start may equal the size, as with empty input or a trailing '&'; that last piece is empty and
  // skipped, and end + 1 then ends the loop.
  while (start <= input.size()) {
    size_t end = input.find('&', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view piece = input.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    // Without '=', eq is npos, so the whole piece becomes the name and the value is empty. A value
    // may contain further '=' signs.
    std::string name(piece.substr(0, eq));
    std::string value(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    // Plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc"
    // becomes "a b+c".
    for (char& c : name)
      if (c == '+') c = ' ';
    for (char& c : value)
      if (c == '+') c = ' ';
    // Sanitizing comes after decoding, because the decoded bytes need not form valid UTF-8.
    pairs.emplace_back(sanitize_utf8(percent_decode(name)), sanitize_utf8(percent_decode(value)));
  }
  return pairs;
}

// With duplicate names the first pair wins. The name is compared in decoded form.
std::optional<std::string> form_urlencoded_get(const FormPairs& pairs, std::string_view name) {
  for (const auto& [n, v] : pairs)
    if (n == name) return v;
  return std::nullopt;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  // A space is written as '+', the form that form_urlencoded_parse() turns back into a space.
  auto encode = [&out](std::string_view text) {
    for (unsigned char c : text) {
      if (c == ' ') {
        out += '+';
      } else {
        append_encoded(out, c, EncodeSet::form);
      }
    }
  };
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    encode(name);
    out += '=';
    encode(value);
  }
  return out;
}

}  // namespace tovek::url
