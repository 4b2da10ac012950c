/*
 * Keeps an icon in the notification area and the popup menu behind it, and lets the owner window
 * hear of clicks and choices through messages. The menu is built before the icon is added, and a
 * TrayIcon exists only once both have succeeded; its destructor takes both away again. The check
 * mark lives in the system's menu alone, which is also where menu_items reads it. The owner window
 * is borrowed and never destroyed here.
 */
#include "shell_windows/tray_icon.h"

#include <shellapi.h>

#include <algorithm>

#include "platform/windows/wide_text.h"

namespace tovek::shell_windows {
namespace {

constexpr UINT kIconId = 1;

// The system knows the icon by window and id together, so adding, changing and removing it all
// start from this same pair.
NOTIFYICONDATAW icon_data(HWND owner) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kIconId;
  return data;
}

template <std::size_t N>
void copy_text(wchar_t (&out)[N], std::wstring_view text) {
  // Longer text is cut to leave room for the terminator: in the 64-unit balloon title, 80 units
  // keep their first 63.
  const std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, out);
  out[n] = L'\0';
}

}  // namespace

std::optional<std::string_view> tray_item_for_command(UINT command) {
  switch (command) {
    case kShowCommand: return "show";
    case kPauseCommand: return "pause-device";
    case kQuitCommand: return "quit";
    default: return std::nullopt;
  }
}

std::expected<std::unique_ptr<TrayIcon>, std::string> TrayIcon::add(HWND owner, HICON icon,
                                                                    std::optional<bool> pause_mark) {
  // The menu belongs to this function until the TrayIcon takes it over, so each failure path after
  // this has to destroy it.
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return std::unexpected(std::string("the menu could not be created"));
  bool built = AppendMenuW(menu, MF_STRING, kShowCommand, L"Show Tovek") != FALSE;
  if (built && pause_mark) {
    built = AppendMenuW(menu, MF_STRING | (*pause_mark ? MF_CHECKED : MF_UNCHECKED), kPauseCommand,
                        L"Pause Tovek on this computer") != FALSE;
  }
  built = built && AppendMenuW(menu, MF_STRING, kQuitCommand, L"Quit") != FALSE;
  if (!built) {
    DestroyMenu(menu);
    return std::unexpected(std::string("the menu could not be built"));
  }
  NOTIFYICONDATAW data = icon_data(owner);
  // The flags say which fields are filled in; without NIF_ICON the null icon is not looked at.
  data.uFlags = NIF_MESSAGE | NIF_TIP | (icon != nullptr ? NIF_ICON : 0);
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon;
  copy_text(data.szTip, L"Tovek");
  if (!Shell_NotifyIconW(NIM_ADD, &data)) {
    DestroyMenu(menu);
    return std::unexpected(std::string("the notification area did not take the icon"));
  }
  return std::unique_ptr<TrayIcon>(new TrayIcon(owner, menu, pause_mark.has_value()));
}

TrayIcon::~TrayIcon() {
  NOTIFYICONDATAW data = icon_data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &data);
  DestroyMenu(menu_);
}

void TrayIcon::set_pause_mark(bool paused) {
  if (has_pause_) CheckMenuItem(menu_, kPauseCommand, MF_BYCOMMAND | (paused ? MF_CHECKED : MF_UNCHECKED));
}

std::vector<TrayMenuItem> TrayIcon::menu_items() const {
  std::vector<TrayMenuItem> items;
  const int count = GetMenuItemCount(menu_);
  for (int i = 0; i < count; ++i) {
    wchar_t label[128] = {};
    MENUITEMINFOW info{};
    // The call overwrites `cch` with the label's length, so the structure is set up afresh for
    // each item.
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STATE | MIIM_STRING;
    info.dwTypeData = label;
    info.cch = static_cast<UINT>(std::size(label));
    // TRUE makes `i` a position in the menu instead of a command id.
    if (!GetMenuItemInfoW(menu_, static_cast<UINT>(i), TRUE, &info)) continue;
    TrayMenuItem item;
    item.id = std::string(tray_item_for_command(info.wID).value_or(""));
    item.label = platform::windows_os::to_utf8(label);
    item.checked = (info.fState & MFS_CHECKED) != 0;
    item.enabled = (info.fState & MFS_DISABLED) == 0;
    items.push_back(std::move(item));
  }
  return items;
}

void TrayIcon::open_menu() {
  POINT at{};
  GetCursorPos(&at);
  // The menu closes when the user clicks elsewhere only if the owner is in front.
  SetForegroundWindow(owner_);
  // Returns after the menu has closed; the choice reaches the owner as WM_COMMAND.
  TrackPopupMenu(menu_, TPM_RIGHTBUTTON, at.x, at.y, 0, owner_, nullptr);
  // An empty message makes the owner's queue turn once more; without it the next menu can vanish
  // as soon as it opens.
  PostMessageW(owner_, WM_NULL, 0, 0);
}

bool TrayIcon::show_balloon(std::wstring_view title, std::wstring_view body) {
  NOTIFYICONDATAW data = icon_data(owner_);
  // Only the balloon fields are marked as filled in, so the tooltip, icon and callback message
  // stay as they were.
  data.uFlags = NIF_INFO;
  data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON;
  copy_text(data.szInfoTitle, title);
  // A balloon needs some text; an empty body shows as a single space.
  copy_text(data.szInfo, body.empty() ? std::wstring_view(L" ") : body);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace tovek::shell_windows
