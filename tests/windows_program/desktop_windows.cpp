/*
 * Supplies the windows and intercepted calls that desktop tests rely on. One part probes for a
 * usable desktop and finds top-level windows by class and owning process. Another plays the
 * taskbar's window on a thread of its own and answers tray icon requests from a mutex-guarded
 * list. The rest swaps entries in this executable's import table, so that chosen system calls pass
 * through a local function first and the destructor puts the old entry back. Those local functions
 * get no context argument, so their state is global and only one object of a kind may exist at a
 * time.
 */
#include "windows_program/desktop_windows.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string_view>

namespace kova::testing {
namespace {

constexpr const wchar_t* kProbeClass = L"KovaTestDesktopProbe";

LRESULT CALLBACK plain_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcW(window, message, w, l);
}

}  // namespace

bool desktop_has_windows() {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = plain_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kProbeClass;
  // The result is not checked: on a second call the class already exists, registration fails, and
  // the window is still created from the first registration.
  RegisterClassExW(&window_class);
  HWND probe = CreateWindowExW(0, kProbeClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                               window_class.hInstance, nullptr);
  if (!probe) return false;
  DestroyWindow(probe);
  return true;
}

HWND window_of_process(DWORD process, const wchar_t* window_class) {
  HWND window = nullptr;
  // Passing the previous hit as the starting point continues the search behind it, so windows of
  // the same class in other processes are stepped over.
  while ((window = FindWindowExW(nullptr, window, window_class, nullptr))) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process) return window;
  }
  return nullptr;
}

HWND window_of_this_process(const wchar_t* window_class) {
  return window_of_process(GetCurrentProcessId(), window_class);
}

StandInNotificationArea::StandInNotificationArea() {
  // The constructor blocks on this promise until the thread has tried to make the window. The
  // window has to be created on that thread, since its messages are delivered to the creating
  // thread's queue.
  std::promise<HWND> made;
  auto window = made.get_future();
  thread_ = std::thread([this, &made] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &StandInNotificationArea::window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"Shell_TrayWnd";
    RegisterClassExW(&window_class);
    HWND tray = CreateWindowExW(0, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                window_class.hInstance, nullptr);
    // Messages sent during creation arrive before this pointer is set; window_proc then sees null
    // and leaves them to the default handling.
    if (tray) SetWindowLongPtrW(tray, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    made.set_value(tray);
    if (!tray) return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  window_ = window.get();
  // Without a window the thread has already left its loop, and the destructor returns early, so
  // the join has to happen here.
  if (!window_) thread_.join();
}

StandInNotificationArea::~StandInNotificationArea() {
  if (!window_) return;
  // A window can be destroyed only by its own thread, hence a posted message. Default handling of
  // WM_CLOSE destroys it, WM_DESTROY posts the quit message, GetMessageW returns 0 and the join
  // completes.
  PostMessageW(window_, WM_CLOSE, 0, 0);
  thread_.join();
}

LRESULT CALLBACK StandInNotificationArea::window_proc(HWND window, UINT message, WPARAM w,
                                                      LPARAM l) {
  auto* area = reinterpret_cast<StandInNotificationArea*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (area && message == WM_COPYDATA) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(l);
    // The copied data is valid only while this message is being handled, so answer takes what it
    // needs before returning. Its result goes back to the sender as the reply.
    return area->answer(static_cast<DWORD>(data->dwData), reinterpret_cast<HWND>(w), *data);
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, w, l);
}

// Wine's form of the request: window, id, flags, callback message, the tip (128 UTF-16
// units), state and its mask, the balloon's text (256 units), then the version.
BOOL StandInNotificationArea::answer(DWORD request, HWND owner, const COPYDATASTRUCT& data) {
  // Works out to 16 + 256 + 8 + 512 = 792 bytes, so a request must hold at least 796 bytes for its
  // version to be read.
  constexpr std::size_t kVersionAt = 4 * sizeof(UINT) + 128 * sizeof(WCHAR) + 2 * sizeof(DWORD) + 256 * sizeof(WCHAR);
  if (data.cbData < 4 * sizeof(UINT)) return FALSE;
  UINT fields[4] = {};
  std::memcpy(fields, data.lpData, sizeof fields);
  std::lock_guard lock(mutex_);
  // An icon is known by its owner window and id together; two windows may use the same id.
  auto held = std::find_if(held_.begin(), held_.end(),
                           [&](const Held& h) { return h.icon.window == owner && h.icon.id == fields[1]; });
  switch (request) {
    case NIM_ADD: {
      if (held != held_.end()) return FALSE;
      // A refused add leaves no trace: the icon is not held, and a later attempt can succeed.
      if (refusals_ > 0) {
        --refusals_;
        return FALSE;
      }
      const Added icon{owner, fields[1], fields[3]};
      held_.push_back({icon});
      added_.push_back(icon);
      changed_.notify_all();
      // Here the icon is already held and counted when the caller is told FALSE, as with a reply
      // that came too late. Adding it again is then refused as a duplicate, while modifying it
      // works.
      if (time_outs_ > 0) {
        --time_outs_;
        return FALSE;
      }
      return TRUE;
    }
    case NIM_MODIFY:
      if (held == held_.end()) return FALSE;
      if (fields[2] & NIF_MESSAGE) held->icon.callback_message = fields[3];
      return TRUE;
    case NIM_SETVERSION:
      if (held == held_.end()) return FALSE;
      held->version = 0;
      if (data.cbData >= kVersionAt + sizeof(UINT))
        std::memcpy(&held->version, static_cast<const char*>(data.lpData) + kVersionAt, sizeof(UINT));
      return TRUE;
    case NIM_DELETE:
      if (held == held_.end()) return FALSE;
      // Only the held entry goes; added_ keeps the addition, so wait_for_additions still counts
      // it.
      held_.erase(held);
      return TRUE;
    default:
      return TRUE;
  }
}

bool StandInNotificationArea::right_click(const Added& icon) {
  // The entry is copied under the lock and the messages are posted after it is released, using the
  // callback message and version in force at that moment.
  Held target;
  {
    std::lock_guard lock(mutex_);
    auto held = std::find_if(held_.begin(), held_.end(),
                             [&](const Held& h) { return h.icon.window == icon.window && h.icon.id == icon.id; });
    if (held == held_.end()) return false;
    target = *held;
  }
  const HWND owner = target.icon.window;
  const UINT callback = target.icon.callback_message;
  // From version 4 on, the position travels in wParam and lParam packs the event low and the id
  // high: id 1 with WM_RBUTTONUP (0x0205) gives 0x00010205. Older icons get the id in wParam and
  // the bare event in lParam.
  if (target.version >= NOTIFYICON_VERSION_4) {
    const WPARAM at = MAKEWPARAM(200, 200);
    for (const UINT event : {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU})
      PostMessageW(owner, callback, at, MAKELPARAM(event, target.icon.id));
  } else {
    for (const UINT event : {WM_RBUTTONDOWN, WM_RBUTTONUP}) PostMessageW(owner, callback, target.icon.id, event);
  }
  return true;
}

std::vector<StandInNotificationArea::Added> StandInNotificationArea::wait_for_additions(
    std::size_t count) {
  std::unique_lock lock(mutex_);
  // After ten seconds the list is returned as it stands, possibly shorter than count, so callers
  // check its size.
  changed_.wait_for(lock, std::chrono::seconds(10), [&] { return added_.size() >= count; });
  return added_;
}

namespace {

std::mutex recorded_mutex;
std::vector<MessageFilterRecorder::Call> recorded;
using FilterCall = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
FilterCall system_filter = nullptr;

BOOL WINAPI recording_filter(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT status) {
  {
    std::lock_guard lock(recorded_mutex);
    recorded.push_back({window, message, action});
  }
  return system_filter(window, message, action, status);
}

// The executable's import slot for one of user32's functions.
void** import_slot(std::string_view function) {
  // Walks the loaded image's import descriptors up to the one with a zero Name. The name table and
  // the address table run in parallel, so the index of a matching name is also the index of its
  // address. The DLL's name is not compared, which is why a shell32 function is found too. Null
  // means the executable does not import the function by name.
  auto* base = reinterpret_cast<unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       entry->Name; ++entry) {
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData; ++names, ++slots) {
      // An import by ordinal carries no name to read.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (function == reinterpret_cast<const char*>(by_name->Name))
        return reinterpret_cast<void**>(&slots->u1.Function);
    }
  }
  return nullptr;
}

void write_slot(void** slot, void* value) {
  // The import table may be mapped read-only, so the page is made writable for the one store and
  // then given back its former protection.
  DWORD was = 0;
  VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was);
  *slot = value;
  VirtualProtect(slot, sizeof *slot, was, &was);
}

}  // namespace

MessageFilterRecorder::MessageFilterRecorder() : slot_(import_slot("ChangeWindowMessageFilterEx")) {
  if (!slot_) return;
  original_ = *slot_;
  // The real function must be in place before the slot is switched, because recording_filter may
  // be called from then on and forwards through this pointer.
  system_filter = reinterpret_cast<FilterCall>(original_);
  {
    std::lock_guard lock(recorded_mutex);
    recorded.clear();
  }
  write_slot(slot_, reinterpret_cast<void*>(&recording_filter));
}

MessageFilterRecorder::~MessageFilterRecorder() {
  if (slot_) write_slot(slot_, original_);
}

std::vector<MessageFilterRecorder::Call> MessageFilterRecorder::calls() {
  std::lock_guard lock(recorded_mutex);
  return recorded;
}

namespace {

using NotifyCall = BOOL(WINAPI*)(DWORD, PNOTIFYICONDATAW);
NotifyCall system_notify = nullptr;
std::atomic<int> adds_to_refuse{0};

BOOL WINAPI refusing_notify(DWORD message, PNOTIFYICONDATAW data) {
  // fetch_sub yields the value before the decrement: with a count of 2, two adds see 2 and 1 and
  // are refused, the third sees 0 and goes through. Requests other than NIM_ADD do not use up the
  // count.
  if (message == NIM_ADD && adds_to_refuse.fetch_sub(1) > 0) {
    SetLastError(ERROR_TIMEOUT);
    return FALSE;
  }
  return system_notify(message, data);
}

}  // namespace

RefusedIconAdds::RefusedIconAdds(int count) : slot_(import_slot("Shell_NotifyIconW")) {
  if (!slot_) return;
  original_ = *slot_;
  system_notify = reinterpret_cast<NotifyCall>(original_);
  adds_to_refuse = count;
  write_slot(slot_, reinterpret_cast<void*>(&refusing_notify));
}

RefusedIconAdds::~RefusedIconAdds() {
  if (!slot_) return;
  write_slot(slot_, original_);
  adds_to_refuse = 0;
}

namespace {

std::mutex reasons_mutex;
std::vector<BlockReasonRecorder::Call> reasons;
using BlockReasonCall = BOOL(WINAPI*)(HWND, LPCWSTR);
BlockReasonCall system_block_reason = nullptr;

BOOL WINAPI recording_block_reason(HWND window, LPCWSTR reason) {
  {
    std::lock_guard lock(reasons_mutex);
    // A null reason is recorded as an empty string, since a std::wstring cannot be built from
    // null; the system function still receives the original pointer.
    reasons.push_back({window, reason ? reason : L""});
  }
  return system_block_reason(window, reason);
}

}  // namespace

BlockReasonRecorder::BlockReasonRecorder() : slot_(import_slot("ShutdownBlockReasonCreate")) {
  if (!slot_) return;
  original_ = *slot_;
  system_block_reason = reinterpret_cast<BlockReasonCall>(original_);
  {
    std::lock_guard lock(reasons_mutex);
    reasons.clear();
  }
  write_slot(slot_, reinterpret_cast<void*>(&recording_block_reason));
}

BlockReasonRecorder::~BlockReasonRecorder() {
  if (slot_) write_slot(slot_, original_);
}

std::vector<BlockReasonRecorder::Call> BlockReasonRecorder::calls() {
  std::lock_guard lock(reasons_mutex);
  return reasons;
}

}  // namespace kova::testing
