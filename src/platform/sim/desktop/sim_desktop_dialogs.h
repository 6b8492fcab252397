#pragma once
// The dialogs of the simulated desktop. Nobody sits in front of it, so a dialog
// answers what a test queued for it; with nothing queued the simulated user accepts
// what the dialog opened with (the start folder of a folder dialog, the suggested file
// name of a save dialog in the suggested folder; either only where the machine's drive
// has that folder, else the documents folder) and cancels an open-file dialog, which
// has nothing to accept. What it picks is in the machine's form ("C:\Users\...").
// On the Linux desktop every dialog and every "show in folder" becomes one log line.
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_dialogs.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/sim/machine/fault_plan.h"

namespace kova::platform::sim {

class SimDesktopDialogs final : public DesktopDialogs {
 public:
  SimDesktopDialogs(FaultPlan& faults, FileSystem& files, Environment& environment)
      : faults_(faults), files_(files), environment_(environment) {}

  SysResult<std::optional<std::string>> show(const FileDialogRequest& request) override;
  SysResult<void> reveal_in_file_manager(const std::string& path) override;
  SysResult<void> open_url(const std::string& url) override;

  // Test API. The next dialog answers `path` (nullopt: the user cancels).
  void queue_answer(std::optional<std::string> path);
  std::vector<FileDialogRequest> shown() const;
  std::vector<std::string> revealed() const;
  std::vector<std::string> opened_urls() const;
  void set_log(std::function<void(const std::string& line)> log);

 private:
  std::optional<std::string> accept_default(const FileDialogRequest& request);
  std::optional<std::string> machine_folder(const std::string& path);
  void log(const std::string& line);

  FaultPlan& faults_;
  FileSystem& files_;
  Environment& environment_;
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<FileDialogRequest> shown_;
  std::vector<std::string> revealed_;
  std::vector<std::string> opened_urls_;
  std::function<void(const std::string&)> log_;
};

}  // namespace kova::platform::sim
