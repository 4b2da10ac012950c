/*
 * Unpacks built-in pages and builds the content security policy that fits each load.
 * serve_local_page finds a page, decompresses it, writes the nonce into its styles and puts the
 * same nonce into the policy. local_page_document builds on it for pages shown without response
 * headers, moving the policy into the document itself.
 */
#include "shell/window/local_pages.h"

#include <brotli/decode.h>

#include <array>
#include <cstdint>

#include "core/base64url.h"
#include "core/crypto.h"
#include "core/text.h"

namespace tovek::shell {
namespace {

std::optional<std::string> brotli_decompress(std::string_view packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = packed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(packed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each round empties one 16 KiB chunk into `out`. Truncated input ends the loop with "needs more
  // input", which is not success; bytes left over after the stream also fail.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

// Appends `source` to the directive named `name` in `policy`.
void add_source(std::string& policy, std::string_view name, std::string_view source) {
  // The trailing space keeps "script-src" from matching a longer name such as "script-src-elem".
  const std::string prefix = std::string(name) + " ";
  std::size_t start = policy.starts_with(prefix) ? 0 : policy.find("; " + prefix);
  if (start == std::string::npos) {
    policy += "; " + prefix + std::string(source);
    return;
  }
  // Steps over the "; " that was part of the match, so the search for the directive's end does not
  // stop at its own separator.
  if (start != 0) start += 2;
  std::size_t end = policy.find(';', start);
  if (end == std::string::npos) end = policy.size();
  policy.insert(end, " " + std::string(source));
}

}  // namespace

std::string local_page_policy(std::span<const std::string_view> script_hashes, std::string_view style_nonce) {
  std::string policy(kLocalPagesBasePolicy);
  for (std::string_view hash : script_hashes) add_source(policy, "script-src", "'" + std::string(hash) + "'");
  // Browsers ignore 'unsafe-inline' in a directive that has a nonce, so adding one narrows the
  // styles to those that carry it.
  if (!style_nonce.empty()) add_source(policy, "style-src", "'nonce-" + std::string(style_nonce) + "'");
  return policy;
}

std::string new_style_nonce() {
  std::array<std::uint8_t, 16> raw{};
  if (!core::secure_random(raw)) return {};
  return core::base64url_encode(raw);
}

std::optional<ServedPage> serve_local_page(std::string_view path, std::string_view style_nonce) {
  for (const PackedPage& page : packed_pages()) {
    if (page.path != path) continue;
    auto body = brotli_decompress(page.brotli);
    if (!body) return std::nullopt;
    // Without a nonce the policy keeps only 'unsafe-inline' for styles, which still admits them.
    if (!style_nonce.empty()) core::replace_all(*body, kStyleNoncePlaceholder, style_nonce);
    return ServedPage{std::move(*body), std::string(page.content_type),
                      local_page_policy(page.script_hashes, style_nonce)};
  }
  return std::nullopt;
}

std::optional<std::string> local_page_document(std::string_view path, std::span<const PageText> texts) {
  const std::string nonce = new_style_nonce();
  // Stricter than serve_local_page, which accepts an empty nonce: no document is made without one.
  if (nonce.empty()) return std::nullopt;
  std::optional<ServedPage> page = serve_local_page(path, nonce);
  if (!page) return std::nullopt;
  constexpr std::string_view kHead = "<head>";
  const auto head = page->body.find(kHead);
  if (head == std::string::npos) return std::nullopt;
  // The nonces are already in place, so a text containing their placeholder gains none. `head` was
  // found earlier, so a "<head>" inside a text is not mistaken for the page's own; placeholders
  // belong after that tag.
  for (const auto& [placeholder, text] : texts) core::replace_all(page->body, placeholder, text);
  // Goes first in the head because a policy in a meta element governs only what follows it.
  page->body.insert(head + kHead.size(), "\n<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                             page->content_security_policy + "\">");
  return std::move(page->body);
}

}  // namespace tovek::shell
