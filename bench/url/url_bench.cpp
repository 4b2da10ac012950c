// Parse + serialise over the conformance inputs, and the common shapes the shell sees on every
// navigation.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "url/url.h"

namespace {

using tovek::url::parse;
using tovek::url::Url;

struct Input {
  std::string text;
  std::optional<Url> base;
};

// The file is read and parsed once, on the first call, so the timed loops never pay for it. A file
// that cannot be opened gives an empty list, which the caller must check.
const std::vector<Input>& wpt_inputs() {
  static const std::vector<Input> inputs = [] {
    std::vector<Input> out;
    const std::string path = std::string(TOVEK_URL_DATA_DIR) + "/urltestdata.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    const boost::json::value doc = boost::json::parse(text.str());
    for (const auto& item : doc.as_array()) {
      if (!item.is_object()) continue;
      const auto& t = item.as_object();
      Input input{std::string(t.at("input").as_string()), std::nullopt};
      // A null base leaves the field empty, and the input is then parsed on its own.
      if (t.at("base").is_string()) input.base = parse(std::string_view(t.at("base").as_string()));
      out.push_back(std::move(input));
    }
    return out;
  }();
  return inputs;
}

void BM_ParseSerialiseWpt(benchmark::State& state) {
  const auto& inputs = wpt_inputs();
  if (inputs.empty()) {
    state.SkipWithError("conformance vectors not found in " TOVEK_URL_DATA_DIR);
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = parse(input.text, input.base ? &*input.base : nullptr);
      if (url) benchmark::DoNotOptimize(url->href());
      // Inputs that fail to parse count too, since rejecting them is part of the measured work.
      // Base texts are not counted.
      bytes += input.text.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // One item is one input, not one pass: 10 iterations over 500 inputs report 5000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_ParseSerialiseWpt);

void BM_ParseAppUrl(benchmark::State& state) {
  const std::string text = "https://app.tovek.com/app/devices/42?tab=activity&sort=desc#recent";
  for (auto _ : state) {
    auto url = parse(text);
    // The result is dereferenced unchecked, so the text above must stay a URL that parses.
    benchmark::DoNotOptimize(url->origin().serialize());
  }
}
BENCHMARK(BM_ParseAppUrl);

void BM_ParseUnicodeHost(benchmark::State& state) {
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the "c" of "cher" is one.
  const std::string text =
      "https://b\xC3\xBC"
      "cher.example/\xE2\x98\x83?q=\xC3\xA9";
  for (auto _ : state) benchmark::DoNotOptimize(parse(text));
}
BENCHMARK(BM_ParseUnicodeHost);

}  // namespace
