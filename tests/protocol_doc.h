// docs/protocol.md as the tests read it: the figures of its last table and its example messages, so
// that the device's constants and the devserver's gateway are held to what the document tells gateway
// developers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

#include "core/json.h"

namespace tovek::protocol_doc {

// The document's text; empty when it cannot be read (TOVEK_SOURCE_DIR is set by ctest).
inline std::string text() {
  const char* root = std::getenv("TOVEK_SOURCE_DIR");
  if (root == nullptr) return {};
  std::ifstream in(std::string(root) + "/docs/protocol.md", std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

// Rows "| `name` | number |" of its tables.
inline std::map<std::string, std::uint64_t> figures(const std::string& doc) {
  std::map<std::string, std::uint64_t> out;
  std::istringstream lines(doc);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("| `")) continue;
    const auto name_end = line.find('`', 3);
    const auto cell = line.find("| ", name_end);
    if (name_end == std::string::npos || cell == std::string::npos) continue;
    out[line.substr(3, name_end - 3)] = std::strtoull(line.c_str() + cell + 2, nullptr, 10);
  }
  return out;
}

// The JSON objects of its ```json blocks, keyed by their "t" (an example per type; "res" has two, the
// success first).
inline std::multimap<std::string, boost::json::object> examples(const std::string& doc) {
  std::multimap<std::string, boost::json::object> out;
  std::istringstream lines(doc);
  bool inside = false;
  std::string block;
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find_first_not_of(' ');
    const std::string trimmed = first == std::string::npos ? std::string() : line.substr(first);
    if (!inside && trimmed == "```json") {
      inside = true;
      block.clear();
    } else if (inside && trimmed == "```") {
      inside = false;
      auto parsed = core::json::parse_strict(block);
      if (parsed && parsed->is_object()) {
        const auto* type = core::json::find_string(parsed->as_object(), "t");
        out.emplace(type ? std::string(type->data(), type->size()) : std::string(), parsed->as_object());
      } else {
        out.emplace("not json", boost::json::object{{"text", block}});
      }
    } else if (inside) {
      block += trimmed;
    }
  }
  return out;
}

// The names of an object's members, in order.
inline std::vector<std::string> keys(const boost::json::object& o) {
  std::vector<std::string> out;
  for (const auto& member : o) out.emplace_back(member.key());
  return out;
}

}  // namespace tovek::protocol_doc
