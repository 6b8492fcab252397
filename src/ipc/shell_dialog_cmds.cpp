#include "ipc/shell_dialog_cmds.h"

#include <memory>
#include <optional>
#include <string>

#include "config/access_table.h"
#include "json/record.h"
#include "storage/atomic_writer.h"

namespace kova::ipc {
namespace {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
  static auto json_record() {
    return json::record<DialogFilter>("DialogFilter", json::field("name", &DialogFilter::name),
                                      json::field("extensions", &DialogFilter::extensions));
  }
};

// What a page passes as `options`; keys it leaves out take the dialog's defaults.
struct DialogOptions {
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<DialogFilter>> filters;
  static auto json_record() {
    return json::record<DialogOptions>(
        "DialogOptions", json::optional_field("directory", &DialogOptions::directory),
        json::optional_field("multiple", &DialogOptions::multiple), json::optional_field("title", &DialogOptions::title),
        json::optional_field("defaultPath", &DialogOptions::default_path),
        json::optional_field("filters", &DialogOptions::filters));
  }
};

platform::FileDialogRequest dialog_request(platform::FileDialogKind kind, const DialogOptions& options) {
  platform::FileDialogRequest request{.kind = kind, .title = options.title.value_or(""),
                                      .default_path = options.default_path};
  for (const auto& filter : options.filters.value_or(std::vector<DialogFilter>{}))
    request.filters.push_back({filter.name, filter.extensions});
  return request;
}

// `picked`, when given, learns the chosen path before the page does.
Result<json::Value> show_dialog(platform::DesktopDialogs& dialogs, const platform::FileDialogRequest& request,
                                config::PickedPaths* picked = nullptr) {
  auto chosen = dialogs.show(request);
  if (!chosen) return fail("无法打开对话框: " + platform::win32_hresult_text(chosen.error()));
  if (!*chosen) return json::Value();
  if (picked) picked->add(**chosen);
  return json::Value(**chosen);
}

Result<json::Value> write_picked_text_file(storage::AtomicWriter& writer, const config::PickedPaths& picked,
                                           app::CommandInputs& in) {
  auto path = in.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto contents = in.required<std::string>("contents");
  if (!contents) return std::unexpected(contents.error());
  if (auto allowed = picked.check(*path); !allowed) return std::unexpected(allowed.error());
  if (auto written = writer.write_picked_text(*path, *contents); !written) return std::unexpected(written.error());
  return json::Value();
}

Result<DialogOptions> read_options(app::CommandInputs& in) {
  auto options = in.optional<DialogOptions>("options");
  if (!options) return std::unexpected(options.error());
  return options->value_or(DialogOptions{});
}

}  // namespace

std::vector<app::CommandSpec> shell_dialog_commands(platform::DesktopDialogs& dialogs, storage::AtomicWriter& writer) {
  return shell_dialog_commands(dialogs, writer, config::PickedPlaces{});
}

std::vector<app::CommandSpec> shell_dialog_commands(platform::DesktopDialogs& dialogs, storage::AtomicWriter& writer,
                                                    const config::PickedPlaces& picked) {
  // Only a file the save dialog handed out in this run is written.
  // A dialog waits for the user and a write flushes: never on the thread that delivers calls.
  return {
      {"dialog.open", app::CommandMode::Async,
       [&dialogs, folders = picked.folders, opened = picked.opened](app::CommandInputs& in) -> Result<json::Value> {
         auto options = read_options(in);
         if (!options) return std::unexpected(options.error());
         // Only one item at a time: every caller here wants exactly one folder or file.
         if (options->multiple.value_or(false)) return fail("对话框不支持多选");
         if (options->directory.value_or(false))
           return show_dialog(dialogs, dialog_request(platform::FileDialogKind::Folder, *options), folders.get());
         return show_dialog(dialogs, dialog_request(platform::FileDialogKind::OpenFile, *options), opened.get());
       }},
      {"dialog.save", app::CommandMode::Async,
       [&dialogs, saved = picked.saved](app::CommandInputs& in) -> Result<json::Value> {
         auto options = read_options(in);
         if (!options) return std::unexpected(options.error());
         return show_dialog(dialogs, dialog_request(platform::FileDialogKind::SaveFile, *options), saved.get());
       }},
      {"opener.reveal_item_in_dir", app::CommandMode::Async,
       [&dialogs](app::CommandInputs& in) -> Result<json::Value> {
         auto path = in.required<std::string>("path");
         if (!path) return std::unexpected(path.error());
         auto shown = dialogs.reveal_in_file_manager(*path);
         if (!shown) return fail(platform::os_error_text(shown.error()));
         return json::Value();
       }},
      {"fs.write_text_file", app::CommandMode::Async,
       [&writer, saved = picked.saved](app::CommandInputs& in) { return write_picked_text_file(writer, *saved, in); }},
  };
}

}  // namespace kova::ipc
