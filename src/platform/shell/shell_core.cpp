/*
 * Runs an event loop on one main thread and keeps the window table, hooks and observers around it.
 * Other threads hand work in through post, which queues it under the mutex and wakes run;
 * window_operation changes a window on the main thread and then tells the window observers. exit
 * just raises the stopping flag: run still drains the queue, reports the exit events and then
 * closes, after which post refuses work. Observer and listener lists are copied under the mutex
 * and called after it is released, so a callback may call back into the core.
 */
#include "platform/shell/shell_core.h"

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kova::platform::shell {
namespace {

// The event loop is gone: nothing can be handed to it any more.
SysError loop_closed() { return sys_error(win32::kInvalidHandle); }

}  // namespace

NativeWindows platform_native_windows() {
#ifdef _WIN32
  return NativeWindows::Created;
#else
  return NativeWindows::Simulated;
#endif
}

// Refers to a window by its label and holds none of its state, so it may outlive the window; it
// does keep the core alive. Setters go through the main thread while getters read the table at
// once under the mutex, so off the main thread a getter called right after a setter can still see
// the old value.
class ShellCore::CoreWindow final : public Window {
 public:
  CoreWindow(std::shared_ptr<ShellCore> core, std::string label) : core_(std::move(core)), label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  SysResult<void> show() override { return core_->show_window(label_); }
  SysResult<void> hide() override {
    return core_->window_operation(label_, [](WindowState& w) { w.visible = false; });
  }
  SysResult<void> unminimize() override {
    return core_->window_operation(label_, [](WindowState& w) { w.minimized = false; });
  }
  SysResult<void> set_focus() override {
    return core_->window_operation(label_, [](WindowState& w) { w.focused = true; });
  }
  SysResult<bool> is_visible() override {
    auto s = core_->window_state(label_);
    // A window that has been destroyed reads as a closed loop, the same error the setters give
    // once the loop has ended.
    if (!s) return std::unexpected(loop_closed());
    return s->visible;
  }
  SysResult<bool> is_minimized() override {
    auto s = core_->window_state(label_);
    if (!s) return std::unexpected(loop_closed());
    return s->minimized;
  }
  SysResult<bool> is_focused() override {
    auto s = core_->window_state(label_);
    if (!s) return std::unexpected(loop_closed());
    return s->focused;
  }
  SysResult<WindowHandle> native_handle() override {
    auto s = core_->window_state(label_);
    if (!s || s->native_handle == 0) return std::unexpected(sys_error(win32::kInvalidWindowHandle));
    return WindowHandle{s->native_handle};
  }
  SysResult<void> set_default_context_menus(bool enabled) override {
    // A page in someone else's browser has a menu that is not ours to turn off.
    if (auto native = native_handle(); !native) return std::unexpected(native.error());
    if (core_->context_menu_locked()) return {};  // accepted, but the menu stays
    return core_->window_operation(label_, [enabled](WindowState& w) { w.default_context_menus = enabled; });
  }
  SysResult<bool> default_context_menus() override {
    auto s = core_->window_state(label_);
    if (!s) return std::unexpected(loop_closed());
    return s->default_context_menus;
  }

 private:
  std::shared_ptr<ShellCore> core_;
  std::string label_;
};

ShellCore::ShellCore(std::vector<std::string> args, AppConfig config, Hooks hooks, StateRegistry& states,
                     NativeWindows native_windows)
    : args_(std::move(args)),
      config_(std::move(config)),
      hooks_(std::move(hooks)),
      states_(states),
      main_thread_(std::this_thread::get_id()),
      native_windows_(native_windows) {
  // The configured windows exist from the build on, so the setup hook finds them.
  // The simulated machine's handles are never reused within a run, as with HWNDs of
  // destroyed windows.
  std::uintptr_t next_handle = 0x30000;
  // Simulated handles step by 0x10: three windows get 0x30000, 0x30010 and 0x30020. If a label is
  // configured twice, the later entry replaces the earlier one and its handle.
  for (const auto& w : config_.windows) {
    windows_[w.label] = WindowState{w.label, w.visible};
    if (native_windows_ != NativeWindows::Simulated) continue;
    windows_[w.label].native_handle = next_handle;
    next_handle += 0x10;
  }
}

// Called off the main thread, this queues the change, so native_handle keeps failing until the
// loop has applied it.
void ShellCore::set_native_handle(const std::string& label, std::uintptr_t handle) {
  (void)window_operation(label, [handle](WindowState& s) { s.native_handle = handle; });
}

ShellCore::~ShellCore() = default;

// Each call builds a new Window object, so compare windows by label and not by pointer.
// shared_from_this requires the core itself to be owned by a shared_ptr.
std::shared_ptr<Window> ShellCore::get_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(std::string(label))) return nullptr;
  return std::make_shared<CoreWindow>(shared_from_this(), std::string(label));
}

std::vector<std::string> ShellCore::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // The map orders the labels by name, not in the order of the configuration.
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

bool ShellCore::on_main_thread() const { return std::this_thread::get_id() == main_thread_.load(); }

// Work is accepted while the loop is stopping and refused once it has closed. The notify comes
// after the lock is released, so the woken thread does not block on the mutex straight away.
void ShellCore::post(std::function<void()> work, bool* accepted) {
  {
    std::lock_guard lock(mutex_);
    *accepted = !closed_;
    if (closed_) return;
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

// On the main thread the work runs inside this call, ahead of anything already queued. From
// another thread, success means the work was queued, not that it has run.
SysResult<void> ShellCore::run_on_main_thread(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return {};
  }
  bool accepted = false;
  post(std::move(work), &accepted);
  if (!accepted) return std::unexpected(loop_closed());
  return {};
}

// The change runs with the mutex held, so it must do no more than edit the state it is given;
// calling a core method that locks would deadlock. The result is copied out so that observers run
// unlocked. A label that no longer exists is skipped without an error and without telling the
// observers.
SysResult<void> ShellCore::window_operation(const std::string& label, std::function<void(WindowState&)> change) {
  auto apply = [self = shared_from_this(), label, change = std::move(change)] {
    std::optional<WindowState> changed;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->windows_.find(label);
      if (it == self->windows_.end()) return;
      change(it->second);
      changed = it->second;
    }
    self->notify_window(*changed);
  };
  return run_on_main_thread(std::move(apply));
}

SysResult<void> ShellCore::show_window(const std::string& label) {
  if (auto shown = window_operation(label, [](WindowState& w) { w.visible = true; }); !shown) return shown;
  // A second step, so show observers hear of it after the window observers have seen visible
  // become true. Off the main thread the two steps are separate queue entries, and work queued
  // between them may destroy the window; hence the new lookup by label.
  return run_on_main_thread([self = shared_from_this(), label] {
    std::vector<ShowObserver> observers;
    {
      std::lock_guard lock(self->mutex_);
      if (!self->windows_.contains(label)) return;
      observers = self->show_observers_;
    }
    for (const auto& o : observers) o(label);
  });
}

void ShellCore::notify_window(const WindowState& state) {
  std::vector<WindowObserver> observers;
  {
    std::lock_guard lock(mutex_);
    observers = window_observers_;
  }
  for (const auto& o : observers) o(state);
}

// Observers run on the calling thread, so they must cope with calls from several threads. Events
// still go out while the loop is stopping, up to the moment run closes it.
SysResult<void> ShellCore::emit(std::string_view event, std::string payload_json) {
  std::vector<EventObserver> observers;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::unexpected(loop_closed());
    observers = event_observers_;
  }
  const std::string name(event);
  for (const auto& o : observers) o(name, payload_json);
  return {};
}

std::uint64_t ShellCore::listen(std::string event, std::function<void(const std::string& payload_json)> handler) {
  std::lock_guard lock(mutex_);
  // Ids start at 1 and count up across all event names, so unlisten needs no more than the id.
  const std::uint64_t id = next_listener_id_++;
  page_listeners_.emplace(std::move(event), PageListener{id, std::move(handler)});
  return id;
}

void ShellCore::unlisten(std::uint64_t listener_id) {
  std::lock_guard lock(mutex_);
  // The map is keyed by event name, so finding an id means scanning every entry; an unknown id
  // removes nothing.
  std::erase_if(page_listeners_, [&](const auto& entry) { return entry.second.id == listener_id; });
}

void ShellCore::deliver_page_event(const std::string& event, const std::string& payload_json) {
  // Handlers are copied so that one may call listen or unlisten while running. A handler removed
  // after the copy was made still gets this event.
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(mutex_);
    auto [begin, end] = page_listeners_.equal_range(event);
    for (auto it = begin; it != end; ++it) handlers.push_back(it->second.handler);
  }
  for (const auto& h : handlers) h(payload_json);
}

void ShellCore::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first call decides the exit code: exit(3) followed by exit(0) makes run return 3.
    if (stopping_) return;
    stopping_ = true;
    exit_code_ = code;
  }
  wake_.notify_all();
}

bool ShellCore::exited() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void ShellCore::observe_events(EventObserver observer) {
  std::lock_guard lock(mutex_);
  event_observers_.push_back(std::move(observer));
}

void ShellCore::observe_windows(WindowObserver observer) {
  std::lock_guard lock(mutex_);
  window_observers_.push_back(std::move(observer));
}

void ShellCore::observe_shows(ShowObserver observer) {
  std::lock_guard lock(mutex_);
  show_observers_.push_back(std::move(observer));
}

std::optional<WindowState> ShellCore::window_state(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

Result<int> ShellCore::run(const RunEventHook& on_run_event) {
  {
    std::lock_guard lock(mutex_);
    // The constructor recorded its own thread, which served until now. From here on,
    // on_main_thread answers for the thread that called run, and the setup hook already relies on
    // that.
    main_thread_ = std::this_thread::get_id();
  }
  if (hooks_.setup) {
    // A failed setup returns before Ready is reported and before any queued work runs.
    if (auto set_up = hooks_.setup(*this); !set_up) return std::unexpected(set_up.error());
  }
  if (on_run_event) on_run_event(*this, RunEvent::Ready);
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The wait ends on stopping or on work, so an empty queue here means stopping. With two
      // entries queued when exit is called, both still run before the loop ends.
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
  if (on_run_event) {
    // closed_ is still false here, so the exit hooks can emit their last events. Work that other
    // threads post during them is accepted but discarded by the clear below.
    on_run_event(*this, RunEvent::ExitRequested);
    on_run_event(*this, RunEvent::Exit);
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  return exit_code_;
}

std::size_t ShellCore::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue first means that work posted by this batch waits for the next call
    // and is not counted in the answer.
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

Result<json::Value> read_argument_object(std::string_view body) {
  if (body.empty()) return json::Value::object();
  auto parsed = json::parse(body);
  if (!parsed) return fail("the body is not JSON: " + parsed.error().message);
  if (!parsed->is_object()) return fail("the body is not a JSON object");
  return parsed;
}

void ShellCore::deliver_command(CommandCall call) {
  // Arguments a transport has already filled in are kept as they are; otherwise they are parsed
  // here once and shared read-only.
  if (call.payload.kind == CommandPayload::Kind::Json && !call.payload.arguments) {
    auto arguments = read_argument_object(call.payload.data);
    if (!arguments) {
      if (call.reply) call.reply->reject(json::write_compact(json::Value(arguments.error().message)));
      return;
    }
    call.payload.arguments = std::make_shared<const json::Value>(std::move(*arguments));
  }
  // The handler returns whether it took the call. Having taken it, the handler owes the reply;
  // with no handler set, the call counts as not taken.
  const bool taken = hooks_.invoke_handler && hooks_.invoke_handler(*this, call);
  if (!taken) {
    // The reply's text is a JSON string; the name is the page's, so any character may be in it.
    if (call.reply) call.reply->reject(json::write_compact(json::Value(command_not_found_text(call.name))));
  }
}

void ShellCore::deliver_window_event(const std::string& label, WindowEventKind kind) {
  bool accepted = false;
  // Posts even from the main thread, so listeners run after the current work has finished and not
  // inside it.
  post(
      [self = shared_from_this(), label, kind] {
        auto window = self->get_window(label);
        if (!window) return;
        WindowEvent event{kind};
        // All listeners share one event object: if the first of three prevents the close, the
        // other two still run and the window stays.
        for (const auto& listener : self->hooks_.window_event_listeners) listener(*self, *window, event);
        if (kind == WindowEventKind::CloseRequested && !event.close_prevented) self->destroy_window(label);
      },
      &accepted);
}

// An empty optional leaves that field as it was. The state change goes in before the event, so
// listeners already read the new values when Resized reaches them.
void ShellCore::deliver_window_state(const std::string& label, std::optional<bool> visible,
                                     std::optional<bool> minimized) {
  (void)window_operation(label, [visible, minimized](WindowState& w) {
    if (visible) w.visible = *visible;
    if (minimized) w.minimized = *minimized;
  });
  // The change reaches the hooks as an ordinary window event (a resize).
  deliver_window_event(label, WindowEventKind::Resized);
}

void ShellCore::destroy_window(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    last = windows_.empty();
  }
  // exit takes the same mutex, so it must be called after the block above has released it.
  if (last) exit(0);
}

void ShellCore::deliver_second_instance(std::vector<std::string> args, std::string cwd) {
  bool accepted = false;
  post(
      [self = shared_from_this(), args = std::move(args), cwd = std::move(cwd)] {
        // Plugins hear of it in the order they were registered, each with the same arguments; once
        // the loop has closed, the launch is dropped.
        for (const auto& plugin : self->hooks_.plugins)
          if (plugin.kind == PluginKind::SingleInstance && plugin.on_second_instance)
            plugin.on_second_instance(*self, args, cwd);
      },
      &accepted);
}

bool ShellCore::ending_for_second_starts() {
  {
    // The lock covers the two flags and is gone before the plugins are asked, so their ending
    // check may call back into the core.
    std::lock_guard lock(mutex_);
    if (stopping_ || closed_) return true;
  }
  for (const auto& plugin : hooks_.plugins)
    if (plugin.kind == PluginKind::SingleInstance && plugin.ending && plugin.ending(*this)) return true;
  return false;
}

bool ShellCore::has_unfinished_work() { return hooks_.unfinished_work && hooks_.unfinished_work(*this); }

void ShellCore::deliver_quit_request(QuitCause cause) {
  bool accepted = false;
  post(
      [self = shared_from_this(), cause] {
        // Without a hook, either cause ends the application with code 0.
        if (self->hooks_.quit_request)
          self->hooks_.quit_request(*self, cause);
        else
          self->exit(0);
      },
      &accepted);
}

}  // namespace kova::platform::shell
