#pragma once
// The journal of a component folder switch: written before the switch's first rename,
// removed when it ends, so that a start after a crash between the renames (or after a
// restore that failed) can put the old component back.
#include <string>

#include "core/result.h"
#include "json/record.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "storage/atomic_writer.h"
#include "update/component_switch.h"

namespace kova::update {

inline constexpr std::string_view kComponentSwitchJournalName = "component-switch.json";

struct ComponentSwitchJournal {
  std::string install;
  std::string staging;
  std::string backup;
  bool had_previous = false;
};

// "component-switch.json" in the application's local data folder, beside the install
// folder.
Result<std::string> component_switch_journal_path(platform::Environment& environment);

// The hooks that keep the journal for one switch at `journal_path`.
SwitchJournalHooks journal_hooks(storage::AtomicWriter& writer, platform::FileSystem& files,
                                 const std::string& journal_path, const std::string& install_folder,
                                 const std::string& staging_folder, const std::string& backup_folder);

struct SwitchRecoveryContext {
  platform::Environment& environment;
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Clock& clock;
};

// The start-up replay: install folder missing and the backup a plain folder, it moves
// back; a staging folder left is removed; a new component in place leaves its backup
// to the clean-up; then the journal goes. A failure keeps the journal for the next
// start.
Result<void> recover_component_switch(const SwitchRecoveryContext& context);

}  // namespace kova::update

namespace kova::json {

template <>
struct Record<update::ComponentSwitchJournal> {
  static auto layout() {
    using J = update::ComponentSwitchJournal;
    return record<J>("ComponentSwitchJournal", field("install", &J::install), field("staging", &J::staging),
                     field("backup", &J::backup), field("had_previous", &J::had_previous));
  }
};

}  // namespace kova::json
