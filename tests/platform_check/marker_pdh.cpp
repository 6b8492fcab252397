// A stand-in pdh.dll that says it was loaded: on its load it writes
// "pdh-marker-loaded.txt" beside itself. It exports the names kova.exe imports from
// pdh.dll, each failing, so a start that wrongly took it from the program's own folder
// would still run and leave the marker.
#include <windows.h>

namespace {

// PDH_CSTATUS_NO_MACHINE: whatever is asked of it fails.
constexpr long kFails = static_cast<long>(0x800007D0L);

}  // namespace

extern "C" {
__declspec(dllexport) long PdhAddEnglishCounterW() { return kFails; }
__declspec(dllexport) long PdhCloseQuery() { return kFails; }
__declspec(dllexport) long PdhCollectQueryData() { return kFails; }
__declspec(dllexport) long PdhGetFormattedCounterArrayW() { return kFails; }
__declspec(dllexport) long PdhGetFormattedCounterValue() { return kFails; }
__declspec(dllexport) long PdhOpenQueryW() { return kFails; }
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
  while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
  const wchar_t kName[] = L"pdh-marker-loaded.txt";
  if (length + sizeof kName / sizeof kName[0] > MAX_PATH) return TRUE;
  for (unsigned i = 0; i < sizeof kName / sizeof kName[0]; ++i) path[length + i] = kName[i];
  HANDLE marker = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}
