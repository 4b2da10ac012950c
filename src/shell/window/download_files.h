// The files of a download: the name offered to the user, the temporary file written while it runs, and
// the step that puts the finished file in place. Nothing that exists is replaced unless the user chose
// it, and nothing that exists is ever deleted.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovek::shell {

// A file name made from the name the page or server suggested: its last path segment, without control
// characters, without leading dots (no hidden files) or surrounding spaces, at most 255 bytes on a
// UTF-8 boundary; "download" when nothing is left or the text is not UTF-8.
std::string clean_download_name(std::string_view suggested);

// `name` in `folder`, or, when that exists, "stem (1).ext", "stem (2).ext" ... whichever is free first.
std::filesystem::path free_download_path(const std::filesystem::path& folder, const std::string& name);

// A temporary sibling of `final_path` that does not exist yet: ".<name>.<random>.part".
std::filesystem::path temporary_download_path(const std::filesystem::path& final_path);

// Moves the finished temporary file to `final_path`. Replaces an existing file there only when
// `replace` (the user chose that file knowing it existed); otherwise a file that appeared meanwhile is
// kept and the download goes to the next free name. Returns where the file went.
std::expected<std::filesystem::path, std::string> place_download(const std::filesystem::path& temporary,
                                                                 const std::filesystem::path& final_path, bool replace);

}  // namespace tovek::shell
