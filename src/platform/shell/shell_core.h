#pragma once
// The shell's own machinery, independent of how pages reach it: the event loop that
// owns the main thread, the windows by label with their state, managed states, the
// hooks, and the events sent to pages. A transport (the loopback web host, or a test
// driving it directly) delivers page traffic into it and forwards what it emits.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/shell.h"
#include "platform/shell/asset_scope.h"

namespace kova::platform::shell {

// A page's JSON body as the argument object it must be: an empty body is {};
// anything else fails with "the body is not JSON: <why>" or "the body is not a JSON
// object".
Result<json::Value> read_argument_object(std::string_view body);

struct WindowState {
  std::string label;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool maximized = false;
  bool default_context_menus = true;
  std::uintptr_t native_handle = 0;
  bool operator==(const WindowState&) const = default;
};

// Where the windows' native handles come from.
enum class NativeWindows {
  // The simulated PC's: every configured window is a window of that machine with a
  // handle of its own from the build on (the Linux desktop and its tests).
  Simulated,
  // The program's own: a window has a handle only once the host that created its
  // native window gives it one (set_native_handle). Until then it has none, and
  // what needs the native window (its handle, its web view's context menu) fails
  // rather than reaching a made-up value that may be another program's window.
  Created,
};

// This build's: Simulated on Linux, Created on Windows.
NativeWindows platform_native_windows();

struct Hooks {
  SetupHook setup;
  std::vector<WindowEventHook> window_event_listeners;
  InvokeHandler invoke_handler;
  QuitRequestHook quit_request;
  UnfinishedWorkQuery unfinished_work;
  std::vector<PluginSpec> plugins;
};

class ShellCore final : public AppHandle, public std::enable_shared_from_this<ShellCore> {
 public:
  ShellCore(std::vector<std::string> args, AppConfig config, Hooks hooks, StateRegistry& states,
            NativeWindows native_windows = platform_native_windows());
  ~ShellCore() override;

  // --- AppHandle
  std::shared_ptr<AppHandle> share() override { return shared_from_this(); }
  std::shared_ptr<Window> get_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  SysResult<void> run_on_main_thread(std::function<void()> work) override;
  bool on_main_thread() const override;
  SysResult<void> emit(std::string_view event, std::string payload_json) override;
  std::uint64_t listen(std::string event, std::function<void(const std::string& payload_json)> handler) override;
  void unlisten(std::uint64_t listener_id) override;
  void exit(int code) override;
  StateRegistry& states() override { return states_; }
  AssetScope& asset_scope() override { return asset_scope_; }
  // The scope as its transport and test control see it.
  FileAssetScope& file_scope() { return asset_scope_; }
  const std::vector<std::string>& args() const override { return args_; }

  // --- the event loop
  // Runs the setup hook (its error ends the run with it), then serves posted work
  // until exit. The configured windows exist from construction on. The calling thread becomes the main thread.
  Result<int> run(const RunEventHook& on_run_event);

  // --- what transports deliver (any thread)
  // Hands a page's command call to the invoke handler on the calling thread; a call
  // nobody takes is rejected with "Command <name> not found". A JSON body is read
  // here, once, for every transport: one that is not an object is rejected with
  // read_argument_object's text and reaches nobody.
  void deliver_command(CommandCall call);
  // Posts a window event to the main thread; a close request nobody prevented
  // destroys the window (the last one ends the application).
  void deliver_window_event(const std::string& label, WindowEventKind kind);
  // The page reports what the user did to its window (the tab was hidden, minimised).
  void deliver_window_state(const std::string& label, std::optional<bool> visible, std::optional<bool> minimized);
  // A page sent an event to the back end (the main window is its target).
  void deliver_page_event(const std::string& event, const std::string& payload_json);
  // A second launch handed over its arguments and working folder.
  void deliver_second_instance(std::vector<std::string> args, std::string cwd);
  // Whether a second launch now is refused because the application is on its way out
  // (told to exit, or its single-instance plugin says so). Any thread.
  bool ending_for_second_starts();
  // The system asks the application to end; the quit-request hook hears it on the
  // main thread.
  void deliver_quit_request(QuitCause cause);
  // The unfinished-work query's answer, on the calling thread; false without one.
  bool has_unfinished_work();

  // --- what transports forward to pages
  using EventObserver = std::function<void(const std::string& event, const std::string& payload_json)>;
  using WindowObserver = std::function<void(const WindowState& state)>;
  // Hears every show of a window asked for, whatever it changed (a window shown
  // already may have lost its page), on the main thread once the show applied.
  using ShowObserver = std::function<void(const std::string& label)>;
  void observe_events(EventObserver observer);
  void observe_windows(WindowObserver observer);
  void observe_shows(ShowObserver observer);

  std::optional<WindowState> window_state(const std::string& label);
  const AppConfig& config() const { return config_; }
  const Hooks& hooks() const { return hooks_; }
  bool exited() const;

  // Test and transport control: a web view that refuses to turn its menu off.
  void set_context_menu_locked(bool locked) { context_menu_locked_ = locked; }
  bool context_menu_locked() const { return context_menu_locked_; }

  // Runs the work posted so far on the calling thread, which must be the main
  // thread (a test standing in for the event loop); answers how many ran.
  std::size_t run_pending();

  // The host made the window's native window (and its web view): from now on the
  // window's handle is `handle`.
  void set_native_handle(const std::string& label, std::uintptr_t handle);

  // Applies a window operation now (main thread) or posts it.
  SysResult<void> window_operation(const std::string& label, std::function<void(WindowState&)> change);

 private:
  class CoreWindow;
  void post(std::function<void()> work, bool* accepted);
  void notify_window(const WindowState& state);
  SysResult<void> show_window(const std::string& label);
  void destroy_window(const std::string& label);

  std::vector<std::string> args_;
  AppConfig config_;
  Hooks hooks_;
  StateRegistry& states_;
  FileAssetScope asset_scope_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  // Read from any thread while run() takes the main thread over.
  std::atomic<std::thread::id> main_thread_;
  bool stopping_ = false;
  std::atomic<bool> context_menu_locked_ = false;
  const NativeWindows native_windows_;
  bool closed_ = false;
  int exit_code_ = 0;
  std::map<std::string, WindowState> windows_;
  std::vector<EventObserver> event_observers_;
  std::vector<WindowObserver> window_observers_;
  std::vector<ShowObserver> show_observers_;
  struct PageListener {
    std::uint64_t id = 0;
    std::function<void(const std::string&)> handler;
  };
  std::multimap<std::string, PageListener> page_listeners_;
  std::uint64_t next_listener_id_ = 1;
};

}  // namespace kova::platform::shell
