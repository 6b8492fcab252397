#pragma once
// The shell's common item dialogs (IFileOpenDialog, with FOS_PICKFOLDERS for a folder,
// and IFileSaveDialog) and the file manager's "show in folder"
// (SHOpenFolderAndSelectItems). A dialog is modal to the main window: the call
// returns when the user has chosen or cancelled.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys_error.h"

namespace kova::platform {

enum class FileDialogKind { Folder, OpenFile, SaveFile };

struct FileDialogFilter {
  std::string name;
  // Without the dot: "json", "pow".
  std::vector<std::string> extensions;
  bool operator==(const FileDialogFilter&) const = default;
};

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::Folder;
  std::string title;
  // Where the dialog opens: a folder, or for a save dialog a suggested file (a bare
  // name opens in the user's documents folder).
  std::optional<std::string> default_path;
  std::vector<FileDialogFilter> filters;
  bool operator==(const FileDialogRequest&) const = default;
};

class DesktopDialogs {
 public:
  virtual ~DesktopDialogs() = default;
  // The chosen item's absolute path; nullopt when the user cancelled
  // (HRESULT_FROM_WIN32(ERROR_CANCELLED) from IModalWindow::Show).
  virtual SysResult<std::optional<std::string>> show(const FileDialogRequest& request) = 0;
  // Opens the folder holding `path` with the item selected. Fails with
  // ERROR_FILE_NOT_FOUND when nothing is at `path`.
  virtual SysResult<void> reveal_in_file_manager(const std::string& path) = 0;
  // Opens an address with the system's default handler (ShellExecuteW "open"); a
  // shell answer of 32 or less fails with it.
  virtual SysResult<void> open_url(const std::string& url) = 0;
};

}  // namespace kova::platform
