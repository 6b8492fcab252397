// The executables' resources and headers as Windows reads them: the manifest, the
// version record and the application icon through the resource and version calls,
// the subsystem and the imports from the image's headers.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "config/app_context.h"
#include "windows_program/program_paths.h"

namespace {

using kova::testing::program_path;

struct DataModule {
  HMODULE module = nullptr;
  explicit DataModule(const std::string& path)
      : module(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~DataModule() {
    if (module) FreeLibrary(module);
  }
};

std::string resource_text(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(module, found);
  const char* bytes = static_cast<const char*>(LockResource(loaded));
  return bytes ? std::string(bytes, SizeofResource(module, found)) : std::string();
}

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const IMAGE_NT_HEADERS64* nt_headers(const std::vector<char>& image) {
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return nullptr;
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 ||
      static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > image.size())
    return nullptr;
  return reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
}

// Where the image's bytes at `rva` are in the file, through its section table;
// nullptr when no section holds it.
const char* at_rva(const std::vector<char>& image, const IMAGE_NT_HEADERS64* nt, DWORD rva) {
  const auto* sections = IMAGE_FIRST_SECTION(nt);
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i) {
    const auto& s = sections[i];
    if (rva >= s.VirtualAddress && rva < s.VirtualAddress + std::max(s.Misc.VirtualSize, s.SizeOfRawData)) {
      const std::size_t offset = rva - s.VirtualAddress + s.PointerToRawData;
      return offset < image.size() ? image.data() + offset : nullptr;
    }
  }
  return nullptr;
}

// The names of the DLLs the image imports from, read through its section table.
std::vector<std::string> imported_dlls(const std::vector<char>& image) {
  const auto* nt = nt_headers(image);
  if (!nt) return {};
  auto at = [&](DWORD rva) { return at_rva(image, nt, rva); };
  std::vector<std::string> names;
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(at(dir.VirtualAddress));
       entry && entry->Name != 0; ++entry) {
    if (const char* name = at(entry->Name)) names.emplace_back(name);
  }
  return names;
}

struct ManifestCase {
  const char* program;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(ExecutableResources, ManifestsAskForTheirRightsDpiAndSystems) {
  const std::string windows10_and_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";
  const ManifestCase cases[] = {
      {"kova",
       {"level=\"requireAdministrator\"", "<dpiAwareness", ">PerMonitorV2<", windows10_and_11,
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""},
       {"asInvoker"}},
      {"platform-check", {"level=\"asInvoker\"", ">PerMonitorV2<", windows10_and_11}, {"requireAdministrator"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    DataModule image(program_path(c.program));
    ASSERT_NE(image.module, nullptr) << GetLastError();
    const std::string manifest = resource_text(image.module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
    for (const auto& text : c.present) EXPECT_NE(manifest.find(text), std::string::npos) << text;
    for (const auto& text : c.absent) EXPECT_EQ(manifest.find(text), std::string::npos) << text;
  }
}

std::wstring version_string(const std::vector<char>& block, const std::wstring& translation, const wchar_t* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring query = L"\\StringFileInfo\\" + translation + L"\\" + name;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &size) || size == 0) return {};
  return std::wstring(static_cast<const wchar_t*>(value));
}

std::wstring wide_ascii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

TEST(ExecutableResources, VersionRecordIsTheApplicationContexts) {
  const std::wstring path = wide_ascii(program_path("kova"));
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));

  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
  ASSERT_GE(length, sizeof(Translation));
  wchar_t key[9];
  swprintf(key, 9, L"%04x%04x", translation->language, translation->code_page);

  const auto version = kova::config::parse_package_version(kova::config::kAppVersion);
  ASSERT_TRUE(version);
  EXPECT_EQ(version_string(block, key, L"ProductName"), wide_ascii(kova::config::kProductName));
  EXPECT_EQ(version_string(block, key, L"ProductVersion"), wide_ascii(kova::config::kAppVersion));
  EXPECT_EQ(version_string(block, key, L"FileVersion"), wide_ascii(kova::config::kAppVersion));
  EXPECT_EQ(version_string(block, key, L"OriginalFilename"), L"kova.exe");

  VS_FIXEDFILEINFO* fixed = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(version->minor, version->major));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(0, version->patch));
  EXPECT_EQ(fixed->dwFileVersionMS, fixed->dwProductVersionMS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
struct IconGroupHeader {
  WORD reserved, type, count;
};
#pragma pack(pop)

TEST(ExecutableResources, ApplicationIconHoldsEverySizeAndLoadsAtTheAskedSize) {
  DataModule image(program_path("kova"));
  ASSERT_NE(image.module, nullptr);
  const std::string group = resource_text(image.module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
  ASSERT_GE(group.size(), sizeof(IconGroupHeader));
  const auto* header = reinterpret_cast<const IconGroupHeader*>(group.data());
  ASSERT_EQ(group.size(), sizeof(IconGroupHeader) + header->count * sizeof(IconGroupEntry));
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(group.data() + sizeof(IconGroupHeader));
  std::set<int> sizes;
  for (WORD i = 0; i < header->count; ++i) {
    EXPECT_EQ(entries[i].bit_count, 32) << "image " << i;
    EXPECT_EQ(entries[i].width, entries[i].height) << "image " << i;
    sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 80, 96, 128, 256}));

  // The window's big and small icons at 96 and 144 DPI, as the native icon loads them.
  for (int edge : {16, 24, 32, 48}) {
    SCOPED_TRACE(edge);
    HICON icon = static_cast<HICON>(
        LoadImageW(image.module, MAKEINTRESOURCEW(32512), IMAGE_ICON, edge, edge, LR_DEFAULTSIZE));
    ASSERT_NE(icon, nullptr) << GetLastError();
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_TRUE(GetObjectW(info.hbmColor, sizeof colour, &colour));
    EXPECT_EQ(colour.bmWidth, edge);
    EXPECT_EQ(colour.bmHeight, edge);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

// The DLLs that every Windows 10 (1809 and later) and Windows 11 carries in System32.
// A DLL Wine ships and Windows does not (zlib1.dll, say) is not among them: the
// executables are held against this list, never against a prefix's system folder.
const std::set<std::string, std::less<>> kWindowsSystemDlls = {
    "advapi32.dll", "avrt.dll",     "bcrypt.dll",   "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll",
    "crypt32.dll",  "d2d1.dll",     "d3d11.dll",    "d3d9.dll",     "dbghelp.dll",  "dnsapi.dll",
    "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",     "gdi32.dll",    "gdiplus.dll",  "hid.dll",
    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mf.dll",     "mfplat.dll",
    "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "ntdll.dll",
    "ole32.dll",    "oleacc.dll",   "oleaut32.dll", "pdh.dll",      "powrprof.dll", "propsys.dll",
    "psapi.dll",    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "tdh.dll",      "ucrtbase.dll", "urlmon.dll",   "user32.dll",   "userenv.dll",
    "uxtheme.dll",  "version.dll",  "windowscodecs.dll", "winhttp.dll", "wininet.dll", "winmm.dll",
    "wintrust.dll", "ws2_32.dll",   "wtsapi32.dll",
};

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The API sets ("api-ms-win-core-synch-l1-2-0.dll") resolve inside the system itself.
bool carried_by_windows(const std::string& dll) {
  const std::string name = lower_ascii(dll);
  return kWindowsSystemDlls.contains(name) || name.starts_with("api-ms-win-");
}

TEST(ExecutableHeaders, TheDesktopIsWindowedAndImportsOnlyDllsWindowsCarries) {
  struct Case {
    const char* program;
    WORD subsystem;
  };
  for (const Case& c : {Case{"kova", IMAGE_SUBSYSTEM_WINDOWS_GUI}, Case{"platform-check", IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
    SCOPED_TRACE(c.program);
    const auto image = file_bytes(program_path(c.program));
    const auto* nt = nt_headers(image);
    ASSERT_NE(nt, nullptr);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, c.subsystem);
    const auto dlls = imported_dlls(image);
    EXPECT_TRUE(std::ranges::find(dlls, "KERNEL32.dll") != dlls.end() ||
                std::ranges::find(dlls, "kernel32.dll") != dlls.end())
        << "the import table was not read";
    // A library of the program's own (zlib, the C++ run-time, a loader) would be
    // missing on a user's PC, and the program would not start at all.
    for (const auto& dll : dlls) EXPECT_TRUE(carried_by_windows(dll)) << dll << " is not a DLL of Windows";
  }
}

// Windows looks for a DLL the image imports, unless it is one of the Known DLLs, in
// the program's own folder first: a pdh.dll planted beside kova.exe in Downloads would
// run elevated. The load configuration's DependentLoadFlags (a 16-bit field at 0x4E
// of the 64-bit layout) sends those searches to System32 alone. Wine's loader does
// not read the field, so the image's bytes are what shows it.
TEST(ExecutableHeaders, TheStaticImportsAreSearchedForInSystem32Only) {
  constexpr std::size_t kDependentLoadFlagsAt = 0x4E;
  constexpr WORD kSystem32Only = LOAD_LIBRARY_SEARCH_SYSTEM32;
  for (const char* program : {"kova", "platform-check"}) {
    SCOPED_TRACE(program);
    const auto image = file_bytes(program_path(program));
    const auto* nt = nt_headers(image);
    ASSERT_NE(nt, nullptr);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    ASSERT_NE(dir.VirtualAddress, 0u) << "the image has no load configuration";
    const char* config = at_rva(image, nt, dir.VirtualAddress);
    ASSERT_NE(config, nullptr);
    DWORD declared = 0;
    std::memcpy(&declared, config, sizeof declared);
    // The loader reads a field only where both the directory and the structure's own
    // size reach past it.
    EXPECT_GE(dir.Size, kDependentLoadFlagsAt + sizeof(WORD));
    EXPECT_EQ(dir.Size, declared);
    ASSERT_GE(declared, kDependentLoadFlagsAt + sizeof(WORD));
    ASSERT_LE(static_cast<std::size_t>(config - image.data()) + declared, image.size());
    WORD flags = 0;
    std::memcpy(&flags, config + kDependentLoadFlagsAt, sizeof flags);
    EXPECT_EQ(flags, kSystem32Only);
  }
}

}  // namespace
