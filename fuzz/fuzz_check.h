// The property checks of the fuzz targets: a failed one names its line and ends the run as a finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace tovek::fuzz {

inline void check(bool ok, std::source_location where = std::source_location::current()) {
  if (ok) return;
  std::fprintf(stderr, "fuzz property failed at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
  std::abort();
}

}  // namespace tovek::fuzz
