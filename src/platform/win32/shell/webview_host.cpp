#include "platform/win32/shell/webview_host.h"

#include <windows.h>

#include <objbase.h>
#include <windowsx.h>

#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/posix/task_pool.h"
#include "platform/shell/bounded_thread.h"
#include "platform/shell/message_bridge.h"
#include "platform/shell/native_window_steps.h"
#include "platform/shell/outside_links.h"
#include "platform/shell/web_view_recovery.h"
#include "platform/shell/start_line.h"
#include "platform/win32/desktop/win32_user_launch.h"
#include "platform/win32/desktop/win32_webview2_loader.h"
#include "platform/win32/shell/first_window_size.h"
#include "platform/win32/shell/webview2_com.h"
#include "platform/win32/shell/webview_page_settings.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_error.h"

namespace kova::platform::win32 {
namespace {

using shell::MessageBridge;
using shell::NativeStep;
using shell::WebViewProcessFailure;
using shell::WebViewRecoveryStep;
using shell::WindowState;

constexpr UINT kRunWork = WM_APP + 40;
constexpr const wchar_t* kWindowClass = L"KovaMainWindow";
// Logical pixels kept free of the web view at each edge of a window without a frame of its
// own: the system's resizing starts there, where the page would otherwise take the pointer.
constexpr unsigned kResizeBorder = 4;
// Page calls that wait (a command on the blocking pool answers later) hold a worker
// only until the command has its reply object.
constexpr std::size_t kCallWorkers = 8;

using EnvironmentCreated = ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                      ICoreWebView2Environment*>;
using ControllerCreated = ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                     IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                     ICoreWebView2Controller*>;
using ResourceRequested = ComHandler<ICoreWebView2WebResourceRequestedEventHandler,
                                     IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceived = ComHandler<ICoreWebView2WebMessageReceivedEventHandler,
                                   IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                   ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStarting = ComHandler<ICoreWebView2NavigationStartingEventHandler,
                                      IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                      ICoreWebView2NavigationStartingEventArgs*>;
using NewWindowRequested = ComHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                      IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed = ComHandler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
                                 ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using DevToolsAnswered = ComHandler<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler,
                                    IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler, HRESULT, LPCWSTR>;

std::string reason_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    default: return "Error";
  }
}

ComRef<IStream> memory_stream(const std::string& bytes) {
  ComRef<IStream> stream;
  if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()))) return {};
  ULONG written = 0;
  if (!bytes.empty() && FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written))) return {};
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  return stream;
}

WebViewProcessFailure failure_of(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return WebViewProcessFailure::BrowserProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
      return WebViewProcessFailure::RenderProcessExited;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return WebViewProcessFailure::RenderProcessUnresponsive;
    default:
      return WebViewProcessFailure::Other;
  }
}

void perform(HWND window, NativeStep step) {
  switch (step) {
    case NativeStep::Hide: ShowWindow(window, SW_HIDE); break;
    case NativeStep::Show: ShowWindow(window, SW_SHOW); break;
    case NativeStep::ShowMinimized: ShowWindow(window, SW_SHOWMINNOACTIVE); break;
    case NativeStep::Minimize: ShowWindow(window, SW_MINIMIZE); break;
    case NativeStep::Restore: ShowWindow(window, SW_RESTORE); break;
    case NativeStep::Maximize: ShowWindow(window, SW_MAXIMIZE); break;
    case NativeStep::Raise: SetForegroundWindow(window); break;
  }
}

int scaled(unsigned logical, UINT dpi) { return MulDiv(static_cast<int>(logical), static_cast<int>(dpi), 96); }

// "30 秒", "250 毫秒".
std::string bound_text(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " 秒" : std::to_string(ms) + " 毫秒";
}

ComError gone() { return com_error(static_cast<HRESULT>(hresult::kInvalidState)); }

}  // namespace

struct WebViewHost::Impl : std::enable_shared_from_this<Impl> {
  Impl(std::shared_ptr<shell::ShellCore> core_in, shell::WindowConfig window_in, Win32WebView2Loader& loader_in,
       WebViewHostSettings settings_in, Threads& threads)
      : core(std::move(core_in)),
        window(std::move(window_in)),
        loader(loader_in),
        settings(std::move(settings_in)),
        calls(threads, posix::TaskPoolLimits{.max_threads = kCallWorkers}, "webview-calls") {}

  std::shared_ptr<shell::ShellCore> core;
  const shell::WindowConfig window;
  Win32WebView2Loader& loader;
  const WebViewHostSettings settings;
  posix::ThreadTaskPool calls;
  std::shared_ptr<MessageBridge> bridge;

  shell::BoundedThread ui;
  std::thread::id ui_id;
  HWND hwnd = nullptr;
  std::mutex mutex;
  std::deque<std::function<void()>> work;
  bool closed = false;
  std::promise<Result<void>> created;
  bool creation_settled = false;

  // The UI thread's own.
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webview;
  ComRef<ICoreWebView2_19> webview19;
  bool was_minimized = false;
  bool was_maximized = false;
  shell::WebViewRecovery recovery;
  // The web view is gone for good: the page went to the browser window.
  bool lost = false;
  // The main thread's: the window state last applied to the native window.
  WindowState applied;

  bool on_ui() const { return std::this_thread::get_id() == ui_id; }

  // Runs `task` on the UI thread: at once there, else queued for it. False when the
  // UI thread is gone (the task never runs).
  bool post(std::function<void()> task) {
    if (on_ui()) {
      task();
      return true;
    }
    return queue(std::move(task));
  }

  // Queues `task` for the UI thread's next turn, also from the UI thread itself (out of
  // a WebView2 event, whose objects must not be torn down inside it).
  bool queue(std::function<void()> task) {
    std::lock_guard lock(mutex);
    if (closed || !hwnd) return false;
    work.push_back(std::move(task));
    if (!PostMessageW(hwnd, kRunWork, 0, 0)) {
      work.pop_back();
      return false;
    }
    return true;
  }

  // Runs `task` on the UI thread and waits for it; false when it could not run.
  bool call(std::function<void()> task) {
    if (on_ui()) {
      task();
      return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto ran = done->get_future();
    if (!post([task = std::move(task), done] {
          task();
          done->set_value();
        }))
      return false;
    try {
      ran.get();
      return true;
    } catch (const std::future_error&) {
      return false;  // dropped when the UI thread ended
    }
  }

  void run_work() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(work);
    }
    for (auto& task : batch) task();
  }

  void settle_creation(Result<void> outcome) {
    if (creation_settled) return;
    creation_settled = true;
    created.set_value(std::move(outcome));
  }

  // A failure while the web view is first made fails the open; one while it is made
  // again after its browser process ended sends the page to the browser window.
  void creation_failed(const std::string& step, HRESULT result) {
    const std::string why = step + ": " + com_error_text(com_error(result));
    if (!creation_settled) return settle_creation(fail(why));
    shell::write_start_line(why);
    give_up();
  }

  void post_to_page(std::string message) {
    (void)post([self = shared_from_this(), message = std::move(message)] {
      if (self->webview) self->webview->PostWebMessageAsJson(wide(message).c_str());
    });
  }

  int resize_border() const {
    if (window.decorations || IsZoomed(hwnd)) return 0;
    const UINT dpi = GetDpiForWindow(hwnd);
    return scaled(kResizeBorder, dpi ? dpi : 96);
  }

  void fit_controller() {
    if (!controller) return;
    RECT bounds{};
    GetClientRect(hwnd, &bounds);
    const int border = resize_border();
    InflateRect(&bounds, -border, -border);
    controller->put_Bounds(bounds);
  }

  // Which edge or corner of the window a point in its client area lies on.
  LRESULT edge_at(LPARAM screen_point, int border) const {
    POINT point{GET_X_LPARAM(screen_point), GET_Y_LPARAM(screen_point)};
    ScreenToClient(hwnd, &point);
    RECT client{};
    GetClientRect(hwnd, &client);
    const bool left = point.x < border, right = point.x >= client.right - border;
    const bool top = point.y < border, bottom = point.y >= client.bottom - border;
    if (top) return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom) return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    return HTCLIENT;
  }

  // --- the native window
  void run_ui(std::promise<void>& started);
  LRESULT on_message(UINT message, WPARAM w, LPARAM l);
  void report_size(WPARAM kind);
  void create_web_view();
  void controller_ready(ICoreWebView2Controller* created_controller);
  void process_failed(WebViewProcessFailure failure);
  void release_web_view();
  void recreate_web_view();
  void give_up();
  HRESULT answer_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
  bool set_context_menus(bool enabled);
  void apply(const WindowState& state);
};

namespace {

LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* impl = reinterpret_cast<WebViewHost::Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (impl && impl->hwnd == hwnd) return impl->on_message(message, w, l);
  return DefWindowProcW(hwnd, message, w, l);
}

}  // namespace

void WebViewHost::Impl::run_ui(std::promise<void>& started) {
  ui_id = std::this_thread::get_id();
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HINSTANCE module = GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = window_procedure;
  klass.hInstance = module;
  klass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // The resizing edges show this colour: the title bar's, so the frame reads as one.
  klass.hbrBackground = CreateSolidBrush(RGB(0x17, 0x19, 0x1c));
  klass.lpszClassName = kWindowClass;
  RegisterClassExW(&klass);  // a second host in the process finds it registered

  // The page draws its own title bar when the window has no decorations: the frame
  // keeps the system's resizing, snapping and minimise animation, without a caption.
  const DWORD style = window.decorations ? WS_OVERLAPPEDWINDOW
                                         : WS_POPUP | WS_THICKFRAME | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                               WS_MAXIMIZEBOX;
  // Made hidden at its logical size first: the monitor it opens on gives the DPI its
  // first size is scaled by (the system's DPI is the primary monitor's, not this one's).
  HWND created_window = CreateWindowExW(0, kWindowClass, wide(window.title).c_str(), style, CW_USEDEFAULT,
                                        CW_USEDEFAULT, static_cast<int>(window.width),
                                        static_cast<int>(window.height), nullptr, nullptr, module, this);
  {
    std::lock_guard lock(mutex);
    hwnd = created_window;
  }
  // The window's own procedure answers the resize (its frame, its minimum size).
  if (created_window) size_for_its_monitor(created_window, window);
  if (!created_window) {
    settle_creation(fail("创建主窗口失败: " + os_error_text(last_error())));
    started.set_value();
    if (SUCCEEDED(com)) CoUninitialize();
    return;
  }
  started.set_value();
  create_web_view();
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    std::lock_guard lock(mutex);
    closed = true;
    work.clear();
  }
  settle_creation(fail("主窗口在 WebView2 就绪前已关闭"));
  release_web_view();
  if (SUCCEEDED(com)) CoUninitialize();
}

LRESULT WebViewHost::Impl::on_message(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunWork:
      run_work();
      return 0;
    case WM_SIZE:
      fit_controller();
      report_size(w);
      return 0;
    case WM_MOVE:
      if (controller) controller->NotifyParentWindowPositionChanged();
      break;
    case WM_DPICHANGED:
      fit_to_new_dpi(hwnd, window, LOWORD(w), *reinterpret_cast<const RECT*>(l));
      return 0;
    case WM_GETMINMAXINFO:
      limit_to_its_monitor(hwnd, window, *reinterpret_cast<MINMAXINFO*>(l));
      return 0;
    case WM_NCCALCSIZE:
      if (!window.decorations && w) {
        // The whole window is the page's; a maximised one keeps inside its monitor.
        if (IsZoomed(hwnd)) {
          auto* sizes = reinterpret_cast<NCCALCSIZE_PARAMS*>(l);
          const UINT dpi = GetDpiForWindow(hwnd);
          const int frame = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
          InflateRect(&sizes->rgrc[0], -frame, -frame);
        }
        return 0;
      }
      break;
    case WM_NCHITTEST:
      if (const int border = resize_border()) return edge_at(l, border);
      break;
    case WM_ACTIVATE: {
      // A window activated while minimised (its taskbar button) has no focus to give.
      const bool focused = LOWORD(w) != WA_INACTIVE && HIWORD(w) == 0;
      (void)core->window_operation(window.label, [focused](WindowState& s) { s.focused = focused; });
      core->deliver_window_event(window.label,
                                 focused ? shell::WindowEventKind::Focused : shell::WindowEventKind::Unfocused);
      if (focused && controller) controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    }
    case WM_CLOSE:
      // The application decides: the desktop hides its main window on a close.
      core->deliver_window_event(window.label, shell::WindowEventKind::CloseRequested);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, w, l);
}

void WebViewHost::Impl::report_size(WPARAM kind) {
  if (kind != SIZE_MINIMIZED && kind != SIZE_MAXIMIZED && kind != SIZE_RESTORED) return;
  const bool minimized = kind == SIZE_MINIMIZED;
  if (minimized != was_minimized) {
    was_minimized = minimized;
    core->deliver_window_state(window.label, std::nullopt, minimized);
  }
  const bool maximized = kind == SIZE_MAXIMIZED;
  if (!minimized && maximized != was_maximized) {
    was_maximized = maximized;
    (void)core->window_operation(window.label, [maximized](WindowState& s) { s.maximized = maximized; });
  }
}

void WebViewHost::Impl::create_web_view() {
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
  auto entry = loader.entry("CreateCoreWebView2EnvironmentWithOptions");
  if (!entry) return creation_failed("加载 WebView2 失败", static_cast<HRESULT>(entry.error()));
  const auto create = reinterpret_cast<CreateEnvironment>(*entry);
  auto self = shared_from_this();
  auto on_environment = EnvironmentCreated::make([self](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
    if (FAILED(result) || !made) {
      self->creation_failed("创建 WebView2 环境失败", FAILED(result) ? result : E_POINTER);
      return S_OK;
    }
    self->environment = ComRef<ICoreWebView2Environment>::hold(made);
    auto on_controller = ControllerCreated::make([self](HRESULT done, ICoreWebView2Controller* made_controller) {
      if (FAILED(done) || !made_controller) {
        self->creation_failed("创建 WebView2 控件失败", FAILED(done) ? done : E_POINTER);
        return S_OK;
      }
      self->controller_ready(made_controller);
      return S_OK;
    });
    if (const HRESULT asked = made->CreateCoreWebView2Controller(self->hwnd, on_controller.get()); FAILED(asked))
      self->creation_failed("创建 WebView2 控件失败", asked);
    return S_OK;
  });
  const std::wstring data_folder = wide(settings.user_data_folder);
  if (const HRESULT asked = create(nullptr, data_folder.c_str(), nullptr, on_environment.get()); FAILED(asked))
    creation_failed("创建 WebView2 环境失败", asked);
}

void WebViewHost::Impl::controller_ready(ICoreWebView2Controller* made) {
  controller = ComRef<ICoreWebView2Controller>::hold(made);
  if (const HRESULT got = controller->get_CoreWebView2(webview.put()); FAILED(got) || !webview)
    return creation_failed("读取 WebView2 网页对象失败", FAILED(got) ? got : E_POINTER);
  // Older runtimes lack the memory target; the web-view interface reports that per call.
  if (FAILED(webview->QueryInterface(IID_ICoreWebView2_19, reinterpret_cast<void**>(webview19.put()))))
    webview19.reset();
  // A web view made anew keeps the menu setting the shell holds for the window.
  ComRef<ICoreWebView2Settings> options;
  if (SUCCEEDED(webview->get_Settings(options.put())) && options) {
    const auto state = core->window_state(window.label);
    for (const std::string& line : apply_page_settings(*options.get(), !state || state->default_context_menus))
      shell::write_start_line(line);
  }
  auto self = shared_from_this();
  EventRegistrationToken token{};
  const std::wstring filter = wide(std::string(shell::kVirtualOrigin) + "/*");
  webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  webview->add_WebResourceRequested(
      ResourceRequested::make([self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return self->answer_resource(args);
      }).get(),
      &token);
  webview->add_WebMessageReceived(
      MessageReceived::make([self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        CoTaskText source, json;
        if (FAILED(args->get_Source(source.put())) || FAILED(args->get_WebMessageAsJson(json.put()))) return S_OK;
        self->bridge->receive(narrow(json.get()), narrow(source.get()));
        return S_OK;
      }).get(),
      &token);
  // The window shows the application's pages only.
  webview->add_NavigationStarting(
      NavigationStarting::make([](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        CoTaskText uri;
        if (FAILED(args->get_Uri(uri.put())) || !MessageBridge::on_origin(narrow(uri.get()))) args->put_Cancel(TRUE);
        return S_OK;
      }).get(),
      &token);
  // A link that asks for a new window leaves the application (web, mail and telephone
  // addresses only), opened as the signed-in user, on a thread of its own: the desktop
  // shell may take a moment to answer.
  webview->add_NewWindowRequested(
      NewWindowRequested::make([](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        CoTaskText uri;
        if (SUCCEEDED(args->get_Uri(uri.put()))) {
          std::string address = narrow(uri.get());
          if (shell::opens_outside(address) && !MessageBridge::on_origin(address))
            std::thread([address = std::move(address)] { (void)open_as_signed_in_user(address); }).detach();
        }
        return S_OK;
      }).get(),
      &token);
  webview->add_ProcessFailed(
      ProcessFailed::make([self](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) self->process_failed(failure_of(kind));
        return S_OK;
      }).get(),
      &token);
  fit_controller();
  const std::wstring entry = wide(std::string(shell::kVirtualOrigin) + "/" + window.url);
  if (const HRESULT navigated = webview->Navigate(entry.c_str()); FAILED(navigated))
    return creation_failed("打开主页面失败", navigated);
  settle_creation({});
}

void WebViewHost::Impl::process_failed(WebViewProcessFailure failure) {
  const WebViewRecoveryStep step =
      recovery.on_failure(failure, std::chrono::steady_clock::now().time_since_epoch());
  if (step == WebViewRecoveryStep::None) return;
  shell::write_start_line(recovery.log_text(step));
  switch (step) {
    case WebViewRecoveryStep::ReloadPage:
      if (webview) webview->Reload();
      break;
    case WebViewRecoveryStep::RecreateController:
      (void)queue([self = shared_from_this()] { self->recreate_web_view(); });
      break;
    case WebViewRecoveryStep::OpenInBrowserWindow:
    case WebViewRecoveryStep::OpenInBrowserWindowAfterReloads:
      (void)queue([self = shared_from_this()] { self->give_up(); });
      break;
    case WebViewRecoveryStep::None:
      break;
  }
}

void WebViewHost::Impl::release_web_view() {
  if (controller) controller->Close();
  webview19.reset();
  webview.reset();
  controller.reset();
  environment.reset();
}

// The browser process ended and took the web view with it: a new environment and
// controller in the same window, the entry page loaded again.
void WebViewHost::Impl::recreate_web_view() {
  if (lost) return;
  release_web_view();
  create_web_view();
}

void WebViewHost::Impl::give_up() {
  if (lost) return;
  lost = true;
  release_web_view();
  ShowWindow(hwnd, SW_HIDE);
  // The shell's window has no native window of ours any more.
  core->set_native_handle(window.label, 0);
  if (settings.lost) settings.lost();
}

HRESULT WebViewHost::Impl::answer_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComRef<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  CoTaskText uri, method;
  if (FAILED(request->get_Uri(uri.put())) || FAILED(request->get_Method(method.put()))) return S_OK;
  std::vector<std::pair<std::string, std::string>> headers;
  ComRef<ICoreWebView2HttpRequestHeaders> given;
  if (SUCCEEDED(request->get_Headers(given.put())) && given) {
    CoTaskText range;
    if (SUCCEEDED(given->GetHeader(L"Range", range.put()))) headers.emplace_back("Range", narrow(range.get()));
  }
  auto answer = bridge->answer_request(narrow(method.get()), narrow(uri.get()), std::move(headers));
  if (!answer || !environment) return S_OK;
  std::string head;
  if (!answer->content_type.empty()) head += "Content-Type: " + answer->content_type + "\r\n";
  for (const auto& [name, value] : answer->headers) head += name + ": " + value + "\r\n";
  ComRef<IStream> body = memory_stream(answer->body);
  ComRef<ICoreWebView2WebResourceResponse> response;
  if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer->status, wide(reason_of(answer->status)).c_str(),
                                                       wide(head).c_str(), response.put())))
    args->put_Response(response.get());
  return S_OK;
}

bool WebViewHost::Impl::set_context_menus(bool enabled) {
  bool now = true;  // a call that fails leaves the menu counted as on
  call([&] {
    ComRef<ICoreWebView2Settings> options;
    if (!webview || FAILED(webview->get_Settings(options.put())) || !options) return;
    if (FAILED(options->put_AreDefaultContextMenusEnabled(enabled ? TRUE : FALSE))) return;
    BOOL read_back = TRUE;
    if (SUCCEEDED(options->get_AreDefaultContextMenusEnabled(&read_back))) now = read_back != FALSE;
  });
  return now;
}

// Main thread: the shell changed the window's state; the native window follows. The
// web view's own setting is written and read back before this returns, so the
// shell's state says what the web view does.
void WebViewHost::Impl::apply(const WindowState& state) {
  if (state.label != window.label) return;
  const WindowState before = applied;
  applied = state;
  if (state.default_context_menus != before.default_context_menus) {
    const bool now = set_context_menus(state.default_context_menus);
    applied.default_context_menus = now;
    if (now != state.default_context_menus)
      (void)core->window_operation(window.label, [now](WindowState& s) { s.default_context_menus = now; });
  }
  const shell::WindowRequest request = shell::requested_between(before, state);
  if (request.empty()) return;
  // The job acts on the window as the shell holds it when the job runs, not as it was
  // when the job was posted: the user may have minimised or restored it meanwhile.
  (void)post([self = shared_from_this(), request] {
    if (self->lost) return;
    auto wanted = self->core->window_state(self->window.label);
    if (!wanted) return;
    HWND h = self->hwnd;
    const shell::NativeWindowNow now{.visible = IsWindowVisible(h) != FALSE,
                                     .minimized = IsIconic(h) != FALSE,
                                     .maximized = IsZoomed(h) != FALSE,
                                     .foreground = GetForegroundWindow() == h};
    for (NativeStep step : shell::native_steps(request, *wanted, now)) perform(h, step);
  });
}

// --- the web-view interface on the host's objects

namespace {

// `work` on the UI thread, its result here; the invalid-state error when the UI
// thread is gone.
template <class T>
ComResult<T> on_ui(WebViewHost::Impl& impl, const std::function<ComResult<T>()>& work) {
  ComResult<T> out = std::unexpected(gone());
  impl.call([&] { out = work(); });
  return out;
}

ComResult<void> checked(HRESULT result) {
  if (FAILED(result)) return std::unexpected(com_error(result));
  return {};
}

class HostMemoryTarget final : public WebViewMemoryTarget {
 public:
  explicit HostMemoryTarget(std::shared_ptr<WebViewHost::Impl> impl) : impl_(std::move(impl)) {}
  ComResult<void> put_memory_usage_target_level(MemoryUsageTargetLevel level) override {
    return on_ui<void>(*impl_, [&]() -> ComResult<void> {
      if (!impl_->webview19) return std::unexpected(gone());
      return checked(impl_->webview19->put_MemoryUsageTargetLevel(
          level == MemoryUsageTargetLevel::Low ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW
                                               : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL));
    });
  }
  ComResult<MemoryUsageTargetLevel> get_memory_usage_target_level() override {
    return on_ui<MemoryUsageTargetLevel>(*impl_, [&]() -> ComResult<MemoryUsageTargetLevel> {
      if (!impl_->webview19) return std::unexpected(gone());
      COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;
      if (auto read = checked(impl_->webview19->get_MemoryUsageTargetLevel(&level)); !read)
        return std::unexpected(read.error());
      return level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? MemoryUsageTargetLevel::Low
                                                                 : MemoryUsageTargetLevel::Normal;
    });
  }

 private:
  std::shared_ptr<WebViewHost::Impl> impl_;
};

class HostCoreWebView final : public CoreWebView {
 public:
  explicit HostCoreWebView(std::shared_ptr<WebViewHost::Impl> impl) : impl_(std::move(impl)) {}
  ComResult<std::shared_ptr<WebViewMemoryTarget>> query_memory_target() override {
    return on_ui<std::shared_ptr<WebViewMemoryTarget>>(*impl_, [&]() -> ComResult<std::shared_ptr<WebViewMemoryTarget>> {
      if (!impl_->webview19) return std::unexpected(com_error(E_NOINTERFACE));
      return std::make_shared<HostMemoryTarget>(impl_);
    });
  }
  ComResult<void> call_devtools_protocol_method(const std::string& method, const std::string& params_json,
                                                DevToolsCompletion completion) override {
    return on_ui<void>(*impl_, [&]() -> ComResult<void> {
      if (!impl_->webview) return std::unexpected(gone());
      auto answered = DevToolsAnswered::make([completion](HRESULT result, LPCWSTR json) {
        completion(static_cast<std::uint32_t>(result), json ? narrow(json) : std::string());
        return S_OK;
      });
      return checked(
          impl_->webview->CallDevToolsProtocolMethod(wide(method).c_str(), wide(params_json).c_str(), answered.get()));
    });
  }

 private:
  std::shared_ptr<WebViewHost::Impl> impl_;
};

class HostController final : public WebViewController {
 public:
  explicit HostController(std::shared_ptr<WebViewHost::Impl> impl) : impl_(std::move(impl)) {}
  ComResult<bool> get_is_visible() override {
    return on_ui<bool>(*impl_, [&]() -> ComResult<bool> {
      if (!impl_->controller) return std::unexpected(gone());
      BOOL visible = FALSE;
      if (auto read = checked(impl_->controller->get_IsVisible(&visible)); !read) return std::unexpected(read.error());
      return visible != FALSE;
    });
  }
  ComResult<void> put_is_visible(bool visible) override {
    return on_ui<void>(*impl_, [&]() -> ComResult<void> {
      if (!impl_->controller) return std::unexpected(gone());
      return checked(impl_->controller->put_IsVisible(visible ? TRUE : FALSE));
    });
  }
  ComResult<std::shared_ptr<CoreWebView>> get_core_web_view() override {
    return on_ui<std::shared_ptr<CoreWebView>>(*impl_, [&]() -> ComResult<std::shared_ptr<CoreWebView>> {
      if (!impl_->webview) return std::unexpected(com_error(E_POINTER));
      return std::make_shared<HostCoreWebView>(impl_);
    });
  }

 private:
  std::shared_ptr<WebViewHost::Impl> impl_;
};

}  // namespace

Result<std::shared_ptr<WebViewHost>> WebViewHost::open(std::shared_ptr<shell::ShellCore> core,
                                                       const shell::WindowConfig& window, Win32WebView2Loader& loader,
                                                       WebViewHostSettings settings) {
  Threads& threads = *settings.threads;
  auto impl = std::make_shared<Impl>(core, window, loader, std::move(settings), threads);
  if (auto state = core->window_state(window.label)) impl->applied = *state;
  shell::MessageBridgeSettings bridge;
  std::weak_ptr<Impl> weak = impl;
  bridge.post = [weak](std::string message) {
    if (auto alive = weak.lock()) alive->post_to_page(std::move(message));
  };
  bridge.run_call = [weak](std::function<void()> call) {
    if (auto alive = weak.lock()) alive->calls.submit(std::move(call));
  };
  // The page's title bar: the system moves the window while the button is held.
  bridge.start_dragging = [weak] {
    if (auto alive = weak.lock())
      (void)alive->post([alive] {
        POINT at{};
        GetCursorPos(&at);
        ReleaseCapture();
        PostMessageW(alive->hwnd, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(at.x, at.y));
      });
  };
  bridge.machine_files = impl->settings.machine_files;
  impl->bridge = MessageBridge::attach(core, std::move(bridge));
  core->observe_windows([weak](const WindowState& state) {
    if (auto alive = weak.lock()) alive->apply(state);
  });

  auto ready = impl->created.get_future();
  std::promise<void> started;
  auto thread_started = started.get_future();
  impl->ui.start([impl, &started] { impl->run_ui(started); });
  thread_started.wait();
  std::shared_ptr<WebViewHost> host(new WebViewHost(impl));
  if (ready.wait_for(impl->settings.ready_bound) != std::future_status::ready) {
    // A runtime that never answers may hold the UI thread too: the window is asked to
    // close, but nobody waits for that thread.
    host->abandon();
    return fail("WebView2 在 " + bound_text(impl->settings.ready_bound) + "内没有建好主窗口的网页视图");
  }
  auto outcome = ready.get();
  if (!outcome) {
    host->close();
    return std::unexpected(outcome.error());
  }
  // The shell's window is this native window from now on (its native handle).
  const auto handle = reinterpret_cast<std::uintptr_t>(impl->hwnd);
  core->set_native_handle(window.label, handle);
  return host;
}

WebViewHost::~WebViewHost() { close(); }

std::shared_ptr<WebViewController> WebViewHost::controller(const std::string& window_label) {
  if (window_label != impl_->window.label) return nullptr;
  return std::make_shared<HostController>(impl_);
}

void WebViewHost::open_bridge() { impl_->bridge->open(); }

void WebViewHost::abandon() {
  if (!impl_->ui.running()) return;
  impl_->bridge->close();
  (void)impl_->post([impl = impl_] { DestroyWindow(impl->hwnd); });
  impl_->ui.let_go();
}

void WebViewHost::close() {
  if (!impl_->ui.running()) return;
  impl_->bridge->close();
  (void)impl_->post([impl = impl_] { DestroyWindow(impl->hwnd); });
  const auto bound = impl_->settings.close_bound;
  if (!impl_->ui.end_within(bound)) {
    // The thread keeps its own reference to the host's objects; the page's calls, which
    // may be waiting for it, are left to end with the process too.
    shell::write_start_line("WebView2 在 " + bound_text(bound) + "内没有关闭主窗口的网页视图，退出不再等待它");
    return;
  }
  impl_->calls.shutdown();
}

}  // namespace kova::platform::win32
