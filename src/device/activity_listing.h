// `tovek --activity [N]`: the last requests of this user's activity record, as a table for people.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "device/agent.h"

namespace tovek::device {

// The N of "--activity [N]": a whole number from 1 on, 20 when none is given. The error is one line for
// the user ("--activity wants ...").
std::expected<std::size_t, std::string> parse_activity_count(std::optional<std::string_view> text);

// Prints the last `count` lines of the record under a header to `out` and gives the exit status: 0, or 1
// after a line on `err` when the record's folder cannot be known. Reads the record's files only, so it
// needs no display and never reaches a running instance.
int print_activity(std::size_t count, std::ostream& out, std::ostream& err, const FolderSources& sources = {});

}  // namespace tovek::device
