// Loads the URL conformance vectors kept beside the tests (tests/url/data).
#pragma once

#include <boost/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace tovek::url::testing {

inline std::string wpt_path(const std::string& name) { return std::string(TOVEK_URL_DATA_DIR) + "/" + name; }

// The file's cases; empty when it cannot be read (the tests then say which path they tried).
inline boost::json::array load_wpt(const std::string& name) {
  std::ifstream in(wpt_path(name), std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_array();
}

inline std::string str(const boost::json::object& o, const char* key) {
  const auto* v = o.if_contains(key);
  return (v && v->is_string()) ? std::string(v->as_string()) : std::string();
}

}  // namespace tovek::url::testing
