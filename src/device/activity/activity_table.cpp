#include "device/activity/activity_table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string_view>

#include <boost/json/parse.hpp>

#include "core/translation.h"
#include "core/utc_time.h"
#include "core/utf8.h"
#include "device/activity/activity_record.h"

namespace tovek::device::activity {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

constexpr std::size_t kWhatLimit = 120;  // code points of the "what" column

void collect_lines(const fs::path& file, std::vector<json::object>& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    boost::system::error_code ec;
    json::value line = json::parse(std::string_view(text).substr(start, end - start), ec);
    if (!ec && line.is_object()) out.push_back(std::move(line.get_object()));
    start = end + 1;
  }
}

std::string text_of(const json::object& line, std::string_view key) {
  const json::value* v = line.if_contains(key);
  if (v == nullptr || !v->is_string()) return {};
  return std::string(v->get_string());
}

std::optional<std::int64_t> integer_of(const json::object& line, std::string_view key) {
  const json::value* v = line.if_contains(key);
  if (v == nullptr) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<std::int64_t>(v->get_uint64());
  return std::nullopt;
}

// Control characters (C0, DEL, C1) become visible stand-ins: a line break or tab a space, others "?".
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\r' || c == '\t') {
      out.push_back(' ');
    } else if (c < 0x20 || c == 0x7f) {
      out.push_back('?');
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out.push_back('?');
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

std::string shortened(std::string text, std::size_t limit) {
  if (code_points(text) <= limit) return text;
  return std::string(core::utf8::first_code_points(text, limit - 1)) + "\xE2\x80\xA6";  // "…"
}

std::string time_cell(const json::object& line) {
  const std::string recorded = text_of(line, "time");
  if (auto time = core::parse_rfc3339_utc_ms(recorded)) return core::local_time_text(*time);
  return printable(recorded);
}

std::string what_cell(const json::object& line) {
  const std::string op = text_of(line, "op");
  std::string what;
  if (op == "exec" && line.contains("command")) {
    what = text_of(line, "command");
    if (const std::string cwd = text_of(line, "cwd"); !cwd.empty()) what += "  (in " + cwd + ")";
  } else if ((op == "read" || op == "write") && line.contains("path")) {
    what = text_of(line, "path");
    const std::string resolved = text_of(line, "resolvedPath");
    if (!resolved.empty() && resolved != what) what += " -> " + resolved;
    if (op == "write") {
      if (auto bytes = integer_of(line, "bytes")) what += ", " + std::to_string(*bytes) + " bytes";
    }
  }
  return shortened(printable(what), kWhatLimit);
}

std::string result_cell(const json::object& line) {
  const std::string outcome = text_of(line, "outcome");
  if (outcome != "ok") {
    const std::string code = text_of(line, "code");
    const std::string message = text_of(line, "message");
    std::string out = outcome.empty() ? std::string("?") : outcome;
    // A run cut short by quit, pause, revoke or forget says which.
    if (const std::string by = text_of(line, "endedBy"); !by.empty()) out += " at " + by;
    out += ": " + code;
    if (!message.empty() && message != code) out += " (" + message + ")";
    return printable(out);
  }
  const std::string op = text_of(line, "op");
  if (op == "exec") {
    const auto exit_code = integer_of(line, "exitCode");
    std::string out = exit_code ? "exit " + std::to_string(*exit_code) : std::string("no exit code");
    if (auto bytes = integer_of(line, "stdoutBytes")) out += ", out " + std::to_string(*bytes) + " B";
    if (auto bytes = integer_of(line, "stderrBytes")) out += ", err " + std::to_string(*bytes) + " B";
    return out;
  }
  if (op == "read") {
    if (auto bytes = integer_of(line, "bytes")) return "ok, " + std::to_string(*bytes) + " B";
  }
  return "ok";
}

std::string pad(const std::string& cell, std::size_t width) {
  const std::size_t used = code_points(cell);
  return cell + std::string(used < width ? width - used : 0, ' ');
}

}  // namespace

std::vector<json::object> read_last_lines(const fs::path& folder, std::size_t count) {
  std::vector<json::object> lines;
  collect_lines(folder / kOlderActivityFileName, lines);
  collect_lines(folder / kActivityFileName, lines);
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

RowCells row_cells(const json::object& line) {
  const auto ms = integer_of(line, "durationMs");
  return {
      time_cell(line),   shortened(printable(text_of(line, "id")), 40), shortened(printable(text_of(line, "op")), 16),
      result_cell(line), ms ? std::to_string(*ms) : std::string("-"),   what_cell(line)};
}

std::string format_table(const std::vector<json::object>& lines) {
  using Row = RowCells;
  std::vector<Row> rows;
  // TRANSLATORS: the --activity table's column headings, in capitals.
  rows.push_back({_("TIME"), _("ID"), _("OP"), _("RESULT"), _("MS"), _("WHAT")});
  // Lines the record lost ("dropped"), noted above the row that counted them.
  std::vector<std::string> notes;
  std::vector<std::size_t> note_rows;
  for (const json::object& line : lines) {
    if (auto dropped = integer_of(line, "dropped"); dropped && *dropped > 0) {
      note_rows.push_back(rows.size());
      notes.push_back("(" + std::to_string(*dropped) + (*dropped == 1 ? " line" : " lines") +
                      " could not be recorded)");
    }
    rows.push_back(row_cells(line));
  }

  std::size_t widths[5] = {};
  for (const Row& row : rows) {
    const std::string* cells[5] = {&row.time, &row.id, &row.op, &row.result, &row.ms};
    for (std::size_t i = 0; i < 5; ++i) widths[i] = std::max(widths[i], code_points(*cells[i]));
  }

  std::string out;
  std::size_t next_note = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (next_note < note_rows.size() && note_rows[next_note] == r) out += notes[next_note++] + "\n";
    const Row& row = rows[r];
    std::string text = pad(row.time, widths[0]) + "  " + pad(row.id, widths[1]) + "  " + pad(row.op, widths[2]) + "  " +
                       pad(row.result, widths[3]) + "  " + std::string(widths[4] - code_points(row.ms), ' ') + row.ms +
                       "  " + row.what;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  if (lines.empty()) out += "(no requests recorded yet)\n";
  return out;
}

}  // namespace tovek::device::activity
