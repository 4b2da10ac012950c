/*
 * Converts system_clock times to fixed text layouts and reads one of them back. The UTC writers
 * share split, which breaks a time into calendar and clock fields; the parser checks layout,
 * digits and ranges before it builds a time. Local time goes through the C library and falls back
 * to the UTC form when that fails.
 */
#include "core/utc_time.h"

#include <cstdio>
#include <ctime>

namespace tovek::core {
namespace {

using namespace std::chrono;

struct Parts {
  int year;
  unsigned month, day;
  long hours, minutes, seconds, millis;
};

// Rounds down, not toward zero, so times before 1970 keep non-negative clock fields: one
// millisecond before the epoch gives 1969-12-31 23:59:59.999.
Parts split(system_clock::time_point time) {
  const auto ms = floor<milliseconds>(time);
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss clock{ms - day};
  return Parts{static_cast<int>(date.year()),
               static_cast<unsigned>(date.month()),
               static_cast<unsigned>(date.day()),
               static_cast<long>(clock.hours().count()),
               static_cast<long>(clock.minutes().count()),
               static_cast<long>(clock.seconds().count()),
               static_cast<long>(clock.subseconds().count())};
}

// Exactly `width` decimal digits at `text[at]`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
  // Does not check the length of text; the caller must make sure that at + width lies within it.
  int value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string rfc3339_utc_ms(system_clock::time_point time) {
  const Parts p = split(time);
  char out[40];
  std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02ld:%02ld:%02ld.%03ldZ", p.year, p.month, p.day, p.hours, p.minutes,
                p.seconds, p.millis);
  return out;
}

std::optional<system_clock::time_point> parse_rfc3339_utc_ms(std::string_view text) {
  // The length is tested first, which keeps the fixed positions here and in the digit reads below
  // inside the text.
  if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != '.' || text[23] != 'Z') {
    return std::nullopt;
  }
  const auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2), h = digits(text, 11, 2),
             mi = digits(text, 14, 2), s = digits(text, 17, 2), ms = digits(text, 20, 3);
  // A leap second written as 60 is refused, as is hour 24.
  if (!y || !mo || !d || !h || !mi || !s || !ms || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Catches what the digits alone allow, such as month 13 or February 30.
  if (!date.ok()) return std::nullopt;
  return sys_days{date} + hours{*h} + minutes{*mi} + seconds{*s} + milliseconds{*ms};
}

// Milliseconds are dropped, so two times within the same second give the same text.
std::string compact_utc(system_clock::time_point time) {
  const Parts p = split(time);
  char out[32];
  std::snprintf(out, sizeof out, "%04d%02u%02uT%02ld%02ld%02ldZ", p.year, p.month, p.day, p.hours, p.minutes,
                p.seconds);
  return out;
}

std::string local_time_text(system_clock::time_point time) {
  const std::time_t t = system_clock::to_time_t(time);
  std::tm local{};
#ifdef _WIN32
  // The Windows call takes its arguments in the opposite order and signals success with zero
  // instead of a pointer.
  if (::localtime_s(&local, &t) != 0) return rfc3339_utc_ms(time);
#else
  if (::localtime_r(&t, &local) == nullptr) return rfc3339_utc_ms(time);
#endif
  char out[32];
  // strftime returns 0 when the result does not fit the buffer, whose content is then unspecified.
  if (std::strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &local) == 0) return rfc3339_utc_ms(time);
  return out;
}

}  // namespace tovek::core
