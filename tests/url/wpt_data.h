// Loads the shared URL conformance vectors at test time.
#pragma once

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tovek::url::testing {

inline boost::json::array load_wpt(const std::string& name) {
  const char* shared = std::getenv("TOVEK_SHARED_DIR");
  const std::string path = std::string(shared ? shared : "../shared") + "/testdata/wpt-url/" + name;
  std::ifstream in(path, std::ios::binary);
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
