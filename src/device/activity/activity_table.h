// Reading the activity record back for people: the last lines as a table (`tovek --activity [N]`).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace tovek::device::activity {

inline constexpr std::size_t kDefaultShownLines = 20;

// The last `count` lines of the record in `folder`, oldest first, from the older file and the current
// one. Lines that are not JSON objects (a line cut short by a crash) are skipped; missing files are empty.
std::vector<boost::json::object> read_last_lines(const std::filesystem::path& folder, std::size_t count);

// The cells of one line as the table shows them, each safe to show (control characters replaced).
struct RowCells {
  std::string time, id, op, result, ms, what;
};
RowCells row_cells(const boost::json::object& line);

// One row per line under a header, times in the computer's time zone. Every text from a line is shown
// with its control characters replaced, so a recorded command cannot steer the terminal.
std::string format_table(const std::vector<boost::json::object>& lines);

}  // namespace tovek::device::activity
