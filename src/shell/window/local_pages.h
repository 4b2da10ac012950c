// The built-in pages, served to the window from the local page origin: packed (Brotli) at build time,
// each with the content security policy hashes of its inline scripts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tovek::shell {

struct PackedPage {
  std::string_view path;                            // "/index.html"
  std::string_view content_type;                    // "text/html; charset=utf-8"
  std::string_view brotli;                          // the page, Brotli-compressed
  std::span<const std::string_view> script_hashes;  // "sha256-<base64>" per inline script
};

// The table written by the build (generated source).
std::span<const PackedPage> packed_pages();

// The policy every local page gets, before its script hashes and style nonce are added.
inline constexpr std::string_view kLocalPagesBasePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";
// Written into the pages' style elements; replaced by the nonce of each load.
inline constexpr std::string_view kStyleNoncePlaceholder = "__TOVEK_STYLE_NONCE__";

struct ServedPage {
  std::string body;
  std::string content_type;
  std::string content_security_policy;
};

// The base policy with the script hashes added to script-src and the nonce to style-src.
std::string local_page_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce);

// A fresh nonce for one load: 16 random bytes as base64url. Empty when the generator fails.
std::string new_style_nonce();

// The page at `path`, decompressed, its nonce placeholders replaced; nullopt for an unknown path or
// an asset that does not decompress.
std::optional<ServedPage> serve_local_page(std::string_view path, std::string_view style_nonce);

// A placeholder of a page and the text written in its place, as it stands (escape it first).
using PageText = std::pair<std::string_view, std::string_view>;

// The page at `path` with a fresh nonce, `texts` in place of their placeholders, as a document of its own:
// its content security policy in a meta element of its head, since no response headers carry one for an
// alternate page. nullopt when the asset cannot be read or has no head.
std::optional<std::string> local_page_document(std::string_view path, std::span<const PageText> texts = {});

}  // namespace tovek::shell
