/*
 * Runs the system's save dialog modally and turns the chosen item into a file system path. The
 * dialog is an in-process COM object, so the calling thread must have COM initialised first. A
 * cancel and a failure both come back as an empty optional, so callers cannot tell them apart.
 */
#include "shell_windows/save_dialog.h"

#include <objbase.h>
#include <shobjidl.h>

#include "shell_windows/com_handler.h"

namespace tovek::shell_windows {

std::optional<std::filesystem::path> ask_where_to_save(HWND owner, const std::filesystem::path& suggested) {
  ComPtr<IFileSaveDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                              reinterpret_cast<void**>(dialog.put())))) {
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_NOREADONLYRETURN | FOS_PATHMUSTEXIST);
  if (!suggested.filename().empty()) dialog->SetFileName(suggested.filename().c_str());
  ComPtr<IShellItem> folder;
  // A suggested folder that does not exist cannot be parsed into a shell item; the dialog then
  // picks its own starting folder.
  if (!suggested.parent_path().empty() &&
      SUCCEEDED(SHCreateItemFromParsingName(suggested.parent_path().c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(folder.put())))) {
    dialog->SetFolder(folder.get());
  }
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled, too
  ComPtr<IShellItem> result;
  PWSTR path = nullptr;
  if (FAILED(dialog->GetResult(result.put())) || FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
    return std::nullopt;
  }
  std::filesystem::path chosen(path);
  // The shell allocated the text with the task allocator; `chosen` already has its copy.
  CoTaskMemFree(path);
  return chosen;
}

}  // namespace tovek::shell_windows
