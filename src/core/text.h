// Small edits of text that several parts of the program make.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovek::core {

// Replaces every `from` in `text` by `to`, left to right; what `to` brings in is not searched again.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace tovek::core
