#pragma once
// The desktop application shell: windows by label and their event loop, managed
// states by type, the setup / window-event / run-event hooks, closures sent to the
// main thread, events to the page, the command bridge, and the shell's plugins.
// Windows, the tray and the web view belong to the main thread: work asked for on
// another thread is posted to the event loop; asked for on the main thread it runs
// at once.
#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/result.h"
#include "platform/shell/quit_cause.h"
#include "platform/sys_error.h"
#include "platform/user_windows.h"

namespace kova::json {
class Value;
}

namespace kova::platform::shell {

// --- managed states ---------------------------------------------------------------

// One object per type for the life of the application. A second registration of a
// type is fatal: the process stops with a message naming the type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state, std::string_view type_name) {
    put(typeid(T), std::shared_ptr<void>(std::move(state)), type_name);
  }
  // nullptr when the type was never registered.
  template <class T>
  std::shared_ptr<T> get() const {
    return std::static_pointer_cast<T>(find(typeid(T)));
  }

 private:
  void put(std::type_index type, std::shared_ptr<void> state, std::string_view type_name);
  std::shared_ptr<void> find(std::type_index type) const;

  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// --- windows ----------------------------------------------------------------------

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Window operations: posted to the event loop (run at once on the main thread).
  virtual SysResult<void> show() = 0;
  virtual SysResult<void> hide() = 0;
  virtual SysResult<void> unminimize() = 0;
  virtual SysResult<void> set_focus() = 0;
  virtual SysResult<bool> is_visible() = 0;
  virtual SysResult<bool> is_minimized() = 0;
  virtual SysResult<bool> is_focused() = 0;
  // The window's native handle (HWND); fails once the window is gone.
  virtual SysResult<WindowHandle> native_handle() = 0;
  // The web view's own context menu (AreDefaultContextMenusEnabled), set and read back.
  virtual SysResult<void> set_default_context_menus(bool enabled) = 0;
  virtual SysResult<bool> default_context_menus() = 0;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized, ScaleFactorChanged, ThemeChanged };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  // A close-request listener sets this to keep the window.
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

enum class RunEvent { Ready, ExitRequested, Exit };

// --- command bridge ---------------------------------------------------------------

// The one answer of a command call. A second answer is refused (returns false).
class Reply {
 public:
  virtual ~Reply() = default;
  virtual bool resolve(std::string json_value) = 0;
  virtual bool reject(std::string json_value) = 0;
};

struct CommandPayload {
  enum class Kind { Json, Raw } kind = Kind::Json;
  // Json: the argument object as JSON text. Raw: the bytes as sent.
  std::string data;
  // Json: the argument object, when the transport has read `data` already (and so
  // refused anything but an object); the command reads this, never `data` again.
  std::shared_ptr<const json::Value> arguments;
};

struct CommandCall {
  std::string name;
  CommandPayload payload;
  std::shared_ptr<Reply> reply;
  // The window the call came from and the page's origin, as the shell saw them.
  std::string window_label;
  std::string origin;
};

// --- the asset protocol's scope -----------------------------------------------------

// The machine files the page may load by their path (the host serves them at
// "/__asset/<path>"). Each call takes one file under the scope's own lock. A file
// forbidden once stays forbidden for the rest of the process, whatever is allowed
// later. Paths follow Windows rules: an absolute drive path, compared without regard
// to letter case or to which separator it uses; anything else is refused. Failures
// carry the shell's text.
class AssetScope {
 public:
  virtual ~AssetScope() = default;
  virtual Result<void> allow_file(std::string_view path) = 0;
  virtual Result<void> forbid_file(std::string_view path) = 0;
  virtual bool allows(std::string_view path) const = 0;
  // The file to open for `path`: the path as it was granted (`path` itself when it was
  // granted so spelled), never another spelling that a folder telling letter case
  // apart could hold as a second file; nullopt when `path` is not allowed.
  virtual std::optional<std::string> granted_file(std::string_view path) const = 0;
};

// --- the application ----------------------------------------------------------------

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // A handle that keeps the application alive, for threads that outlive a call.
  virtual std::shared_ptr<AppHandle> share() = 0;
  // The window with exactly this label, or nullptr.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual SysResult<void> run_on_main_thread(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;
  // Pushes an event to every page; `payload_json` is the event's JSON payload.
  virtual SysResult<void> emit(std::string_view event, std::string payload_json) = 0;
  // Calls `handler` with the payload of every event a page sends to the back end;
  // answers the listener's id.
  virtual std::uint64_t listen(std::string event, std::function<void(const std::string& payload_json)> handler) = 0;
  // Removes a listener; an event being delivered may still reach it once.
  virtual void unlisten(std::uint64_t listener_id) = 0;
  // Ends the event loop with this exit code.
  virtual void exit(int code) = 0;
  virtual StateRegistry& states() = 0;
  virtual AssetScope& asset_scope() = 0;
  // The command line the process was started with.
  virtual const std::vector<std::string>& args() const = 0;

  template <class T>
  std::shared_ptr<T> state() {
    return states().get<T>();
  }
};

enum class PluginKind { SingleInstance, Autostart, Dialog, FileSystem, Opener, Updater };

struct PluginSpec {
  PluginKind kind = PluginKind::Dialog;
  // SingleInstance: called on the main thread with a second launch's arguments and
  // working folder.
  std::function<void(AppHandle&, const std::vector<std::string>&, const std::string&)> on_second_instance;
  // SingleInstance: whether the application is on its way out, asked on any thread
  // when a second launch arrives. While it is, the launch is not taken: it is told so
  // and waits for this process to end, then starts on its own.
  std::function<bool(AppHandle&)> ending;
  // Autostart: the launch arguments of a logon start and the application's name.
  std::vector<std::string> autostart_args;
  std::string app_name;
  // Opener: links with a new-window target open in the system's default handler.
  bool open_links_externally = false;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url = "index.html";
  unsigned width = 1280;
  unsigned height = 800;
  bool visible = false;
  // 0: no minimum.
  unsigned min_width = 0;
  unsigned min_height = 0;
  bool centered = false;
  // false: no native frame; the page draws its own title bar.
  bool decorations = true;
  bool shadow = true;
};

// An embedded front-end file as the asset protocol serves it.
struct Asset {
  std::string mime_type;
  std::string bytes;
};

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::vector<WindowConfig> windows;
  // The embedded front end by path ("index.html", "js/app.js"); nullopt when absent.
  std::function<std::optional<Asset>(std::string_view path)> asset;
  // Content-security policy sent with every page.
  std::string content_security_policy;
  // Checks a page's call of one of the shell's own operations ("window.minimize",
  // "event.emit_to") from a window, on the local origin or not; the failure's text is
  // the call's answer. Empty: every call is let through.
  std::function<Result<void>(std::string_view operation, std::string_view window_label, bool local_origin)>
      authorize_shell_call;
};

using SetupHook = std::function<Result<void>(AppHandle&)>;
using WindowEventHook = std::function<void(AppHandle&, Window&, WindowEvent&)>;
using InvokeHandler = std::function<bool(AppHandle&, CommandCall&)>;
using RunEventHook = std::function<void(AppHandle&, RunEvent)>;
// The system asks the application to end (a terminal, a service manager or the end
// of the user's session); called on the main thread, and the application decides.
using QuitRequestHook = std::function<void(AppHandle&, QuitCause)>;
// Whether the application has work that must finish before it ends, asked where the
// system lets it say so before it ends the application (the end of a Windows
// session). Called on the shell's signal thread: it answers at once and never waits
// for the work it looks at.
using UnfinishedWorkQuery = std::function<bool(AppHandle&)>;

class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  // Opens the configured windows, calls the setup hook, then serves window events,
  // commands and closures on the calling (main) thread until exit; returns the code.
  virtual int run(RunEventHook on_run_event) = 0;
};

class AppBuilder {
 public:
  virtual ~AppBuilder() = default;
  virtual void add_plugin(PluginSpec plugin) = 0;
  virtual StateRegistry& states() = 0;
  virtual void set_setup(SetupHook hook) = 0;
  virtual void add_window_event_listener(WindowEventHook hook) = 0;
  virtual void set_invoke_handler(InvokeHandler handler) = 0;
  // Without a handler a quit request ends the event loop with code 0.
  virtual void set_quit_request_handler(QuitRequestHook hook) = 0;
  // Without a query the application never holds the system's end up.
  virtual void set_unfinished_work_query(UnfinishedWorkQuery query) = 0;
  // Fails with the shell's error text; a second instance ends inside build (the
  // single-instance plugin hands its arguments over and the process exits 0).
  virtual Result<std::unique_ptr<App>> build(AppConfig config) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual std::unique_ptr<AppBuilder> create_builder(const std::vector<std::string>& args) = 0;
};

// "Command <name> not found": the answer to a call no handler took.
std::string command_not_found_text(std::string_view name);

}  // namespace kova::platform::shell
