// What a page's "notify" call becomes once its text is cleaned, and who the toast is sent as.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

namespace tovek::shell::bridge {

inline constexpr std::size_t kTitleLimit = 120;
inline constexpr std::size_t kBodyLimit = 600;
inline constexpr std::size_t kTagLimit = 80;

// The first `limit` characters (Unicode scalar values) of UTF-8 text, with every control character
// other than the line feed (below U+0020, and U+007F to U+009F) made a space, trimmed of white space
// at both ends. Invalid UTF-8 sequences count as one character each and become U+FFFD.
std::string clean_text(std::string_view text, std::size_t limit);

// Text made safe to place in markup: a notification body the server may read as markup, or a page.
std::string escape_markup(std::string_view text);

struct NotificationRequest {
  std::string title;
  std::string body;
  std::optional<std::string> tag;
  std::optional<std::string> url;  // an absolute URL of the application origin
};

// Resolves the page's url to an in-app URL, or nothing when it is not one.
using InAppResolver = std::function<std::optional<std::string>(std::optional<std::string_view>)>;

// Builds the request from checked "notify" arguments; fails with "empty_title".
std::expected<NotificationRequest, std::string> make_notification_request(const boost::json::object& args,
                                                                          const InAppResolver& resolve);

// The Windows PowerShell application identity, used when the program runs from a development build.
inline constexpr std::string_view kPowerShellAppId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// Who a toast is sent as, given the directory of the running executable (either path form; empty when
// unknown) and the application identifier. A development build directory (".../target/debug",
// ".../target/<triple>/release") has no registered identity of its own, so it borrows PowerShell's.
std::string toast_sender_identity(std::string_view executable_dir, std::string_view app_id);

}  // namespace tovek::shell::bridge
