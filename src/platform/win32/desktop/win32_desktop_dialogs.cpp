#include "platform/win32/desktop/win32_desktop_dialogs.h"

#include <windows.h>

#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "platform/win32/desktop/shell_com.h"
#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

ComPtr<IShellItem> folder_item(const std::string& folder) {
  ComPtr<IShellItem> item;
  if (FAILED(SHCreateItemFromParsingName(file_api_path(folder).c_str(), nullptr, IID_PPV_ARGS(&item)))) return nullptr;
  return item;
}

// Where the dialog opens and, for a save dialog, the name it suggests.
void place_dialog(IFileDialog& dialog, const FileDialogRequest& request) {
  if (!request.default_path) return;
  const std::string& path = *request.default_path;
  if (request.kind != FileDialogKind::SaveFile) {
    if (auto folder = folder_item(path)) dialog.SetFolder(folder.Get());
    return;
  }
  const auto slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    ComPtr<IShellItem> documents;
    if (SUCCEEDED(SHGetKnownFolderItem(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, IID_PPV_ARGS(&documents))))
      dialog.SetFolder(documents.Get());
    dialog.SetFileName(wide(path).c_str());
    return;
  }
  if (auto folder = folder_item(path.substr(0, slash))) dialog.SetFolder(folder.Get());
  dialog.SetFileName(wide(path.substr(slash + 1)).c_str());
}

HRESULT set_filters(IFileDialog& dialog, const FileDialogRequest& request) {
  if (request.filters.empty()) return S_OK;
  std::vector<std::wstring> names, patterns;
  for (const auto& filter : request.filters) {
    std::wstring pattern;
    for (const auto& extension : filter.extensions) pattern += (pattern.empty() ? L"*." : L";*.") + wide(extension);
    names.push_back(wide(filter.name));
    patterns.push_back(pattern.empty() ? L"*.*" : pattern);
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < names.size(); ++i) specs.push_back({names[i].c_str(), patterns[i].c_str()});
  const HRESULT result = dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
  if (SUCCEEDED(result) && request.kind == FileDialogKind::SaveFile && !request.filters[0].extensions.empty())
    dialog.SetDefaultExtension(wide(request.filters[0].extensions[0]).c_str());
  return result;
}

}  // namespace

SysResult<std::optional<std::string>> Win32DesktopDialogs::show(const FileDialogRequest& request) {
  ShellComScope com;
  ComPtr<IFileDialog> dialog;
  const bool save = request.kind == FileDialogKind::SaveFile;
  HRESULT result = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                    CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog));
  if (FAILED(result)) return hresult_fail(result);
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM;
  if (request.kind == FileDialogKind::Folder) options |= FOS_PICKFOLDERS;
  if (request.kind == FileDialogKind::OpenFile) options |= FOS_FILEMUSTEXIST;
  if (save) options |= FOS_OVERWRITEPROMPT;
  if (FAILED(result = dialog->SetOptions(options))) return hresult_fail(result);
  if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
  if (FAILED(result = set_filters(*dialog.Get(), request))) return hresult_fail(result);
  place_dialog(*dialog.Get(), request);
  result = dialog->Show(nullptr);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>{};
  if (FAILED(result)) return hresult_fail(result);
  ComPtr<IShellItem> chosen;
  if (FAILED(result = dialog->GetResult(&chosen))) return hresult_fail(result);
  wchar_t* path = nullptr;
  if (FAILED(result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) return hresult_fail(result);
  std::string out = narrow(path);
  CoTaskMemFree(path);
  return std::optional<std::string>(std::move(out));
}

SysResult<void> Win32DesktopDialogs::reveal_in_file_manager(const std::string& path) {
  const std::wstring native = file_api_path(path);
  if (GetFileAttributesW(native.c_str()) == INVALID_FILE_ATTRIBUTES) return sys_fail(ERROR_FILE_NOT_FOUND);
  ShellComScope com;
  PIDLIST_ABSOLUTE item = nullptr;
  HRESULT result = SHParseDisplayName(native.c_str(), nullptr, &item, 0, nullptr);
  if (FAILED(result)) return hresult_fail(result);
  result = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
  CoTaskMemFree(item);
  if (FAILED(result)) return hresult_fail(result);
  return {};
}

// As the signed-in user: the elevated program hands the browser none of its rights.
SysResult<void> Win32DesktopDialogs::open_url(const std::string& url) {
  if (open_as_signed_in_user(url) == UserLaunch::Failed) return sys_fail(ERROR_NO_ASSOCIATION);
  return {};
}

}  // namespace kova::platform::win32
