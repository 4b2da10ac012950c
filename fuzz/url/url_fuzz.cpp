// Feeds arbitrary bytes to the URL parser, relative and absolute, and checks the properties that must
// hold for every input: the serialisation re-parses to itself, setters keep it parseable, and form
// text round-trips.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "url/url.h"

namespace {

using tovek::fuzz::check;

void check_fixed_point(const tovek::url::Url& url) {
  const std::string href = url.href();
  const auto again = tovek::url::parse(href);
  check(again.has_value());
  check(again->href() == href);
}

}  // namespace

// The input is used whole in each role: as a URL, as setter values, as a host and as form text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace tovek::url;

  // Parsed once per process and dereferenced below, so these literals must stay parseable.
  static const auto base = parse("https://user:pw@example.com:8443/a/b/c?q#f");
  static const auto file_base = parse("file:///C:/dir/file");
  static const auto opaque_base = parse("sc:opaque");

  // The null base accepts only absolute input. The others resolve relative input against a base
  // with credentials and a port, one with a drive letter, and one whose path is opaque.
  for (const Url* b : {static_cast<const Url*>(nullptr), &*base, &*file_base, &*opaque_base}) {
    auto url = parse(input, b);
    if (!url) continue;
    check_fixed_point(*url);
    (void)url->origin().serialize();
    const auto split = input.find('|');
    const std::string_view value = split == std::string_view::npos ? input : input.substr(split + 1);
    Url changed = *url;
    if (changed.set_scheme(value)) check_fixed_point(changed);
    // Start again from the parsed URL, so that each setter is tested without the previous one's
    // change.
    changed = *url;
    if (changed.set_port(value)) check_fixed_point(changed);
    changed = *url;
    changed.set_query(value);
    changed.set_fragment(value);
    check_fixed_point(changed);
    changed.set_query(std::nullopt);
    changed.set_fragment(std::nullopt);
    check_fixed_point(changed);
  }

  (void)parse_host(input, false);
  (void)parse_host(input, true);
  (void)domain_to_ascii(input, /*be_strict=*/true);

  const auto pairs = form_urlencoded_parse(input);
  const std::string text = form_urlencoded_serialize(pairs);
  // Pairs are compared, not text, because several spellings decode alike: "a" and "a=" both give
  // an empty value.
  check(form_urlencoded_parse(text) == pairs);
  return 0;
}
