// The program's own folders can be written by any unelevated program of the user. One
// of them swaps a folder the elevated program is about to write into, or remove from,
// for a link to a folder only administrators may change (a rename exchange made
// outside the machine's own calls, which refuse to rename a held folder), or plants
// such a link beforehand. Nothing in the protected folder changes; a link found where
// an own folder belongs is refused, and one found inside is removed as the link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "app/startup_sweep.h"
#include "games/games_context.h"
#include "games/governor/shadow_export.h"
#include "platform/paths.h"
#include "storage/atomic_writer.h"
#include "storage/data_folder.h"
#include "storage/file_removal.h"
#include "storage/own_folders.h"
#include "storage/picked_save_notes.h"
#include "storage/tree_removal.h"
#include "support/raw_zip.h"
#include "unit/storage/writer_process_test.h"
#include "unit/update/component_fixture.h"
#include "update/component_cleanup.h"
#include "update/component_folder.h"
#include "update/component_package.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using platform::paths::join;

constexpr const char* kSystem = "C:\\Windows\\System32";

class OwnFolderLinksTest : public storage::WriterProcessTest {
 protected:
  void SetUp() override {
    WriterProcessTest::SetUp();
    for (const char* name : {"kernel32.dll", "background-rules.json", "g.json", "version.txt"})
      testing::write_host_file(join(kSystem, name), std::string("admin ") + name);
    system_before_ = system_files();
  }
  void TearDown() override {
    restore();
    WriterProcessTest::TearDown();
  }
  // The swapped folder back at its name; none when the link that took it was removed.
  void restore() {
    if (swapped_ && fs::is_symlink(host().host_file(*swapped_))) exchange(*swapped_);
    swapped_.reset();
  }
  std::string data() { return *storage::app_data_dir(platform().environment); }
  std::string local() { return *storage::local_data_dir(platform().environment); }
  void make_folder(const std::string& machine_folder) { fs::create_directories(host().host_file(machine_folder)); }

  // Every file below the protected folder with its content, links not followed.
  std::map<std::string, std::string> system_files() {
    std::map<std::string, std::string> out;
    const fs::path top = host().host_file(kSystem);
    for (const auto& e : fs::recursive_directory_iterator(top))
      if (e.is_regular_file()) out[fs::relative(e.path(), top).string()] = testing::read_host_file(e.path().string());
    return out;
  }
  // The folder and a link to the protected folder beside it trade names, in one step.
  void exchange(const std::string& machine_folder) {
    const std::string real = host().host_file(machine_folder);
    const std::string link = real + ".swap";
    if (!fs::is_symlink(link) && !fs::exists(link)) testing::make_host_symlink(host().host_file(kSystem), link);
    ASSERT_EQ(::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0) << machine_folder << " " << std::strerror(errno);
    swapped_ = swapped_ ? std::nullopt : std::optional<std::string>(machine_folder);
  }
  // The swap made by another program just before the machine's `operation`, after
  // `skip` calls of it pass.
  void swap_before(const std::string& machine_folder, const char* operation, int skip) {
    faults().act_before(operation, [this, machine_folder] { exchange(machine_folder); }, skip);
  }

  std::optional<std::string> swapped_;
  std::map<std::string, std::string> system_before_;
};

struct LinkCase {
  const char* what;
  // Arranges the folders and the swap; none swapped when it plants a link itself.
  std::function<void()> arrange;
  std::function<Result<void>()> run;
  // The refusal the operation answers; none: it succeeds without reaching the link.
  std::optional<std::string> refusal;
};

void expect_case(const LinkCase& c, const std::map<std::string, std::string>& system_before,
                 const std::function<std::map<std::string, std::string>()>& system_now) {
  SCOPED_TRACE(c.what);
  const Result<void> outcome = c.run();
  if (c.refusal) {
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().message.find(*c.refusal), std::string::npos) << outcome.error().message;
  } else {
    EXPECT_TRUE(outcome) << outcome.error().message;
  }
  EXPECT_EQ(system_now(), system_before);
}

// Each writer meets the swap as it opens the folder it writes into.
TEST_F(OwnFolderLinksTest, AWriterFindingItsFolderSwappedForALinkRefusesAndWritesNothingThere) {
  storage::AtomicWriter writer(platform());
  games::GamesProcessState games_state;
  games::GamesContext games{platform(), writer, games_state,
                            [] { return Result<games::CpuSetTopology>(games::CpuSetTopology{}); },
                            games::no_thread_analysis};
  const std::string package = testing::write_raw_zip(update::testing::component_entries("1.4.0"));
  const std::string staging = join(local(), "ZoroRarudiVare.staging-1-00000000-0000-4000-8000-000000000000");
  const LinkCase cases[] = {
      {"a document, the data folder swapped",
       [&] {
         make_folder(data());
         swap_before(data(), "NtOpenFile", 0);
       },
       [&] { return writer.write_text(join(data(), "background-rules.json"), "{}"); }, storage::kOwnFolderLinked},
      {"a document, a folder below the data folder swapped",
       [&] {
         make_folder(join(data(), "game-policies"));
         swap_before(join(data(), "game-policies"), "NtOpenFile", 1);
       },
       [&] { return writer.write_text(join(data(), "game-policies\\g.json"), "{}"); }, storage::kOwnFolderLinked},
      {"the component's extraction, the local data folder swapped",
       [&] {
         make_folder(local());
         swap_before(local(), "NtOpenFile", 0);
       },
       [&] { return update::extract_component_package(platform().files, package, staging); },
       std::string("创建组件暂存目录失败：") + storage::kOwnFolderLinked},
      {"the governor's own export, the data folder swapped",
       [&] {
         make_folder(data());
         swap_before(data(), "NtOpenFile", 0);
       },
       [&]() -> Result<void> {
         auto file = games::governor::write_shadow_export_file(games, "{}\n", std::nullopt);
         if (!file) return std::unexpected(file.error());
         return {};
       },
       storage::kOwnFolderLinked},
  };
  for (const LinkCase& c : cases) {
    c.arrange();
    expect_case(c, system_before_, [this] { return system_files(); });
    faults().clear();
    restore();
  }
  // With nothing swapped the same writes land in the own folders.
  ASSERT_TRUE(writer.write_text(join(data(), "game-policies\\g.json"), "{}"));
  EXPECT_EQ(testing::read_host_file(join(data(), "game-policies\\g.json")), "{}");
  ASSERT_TRUE(update::extract_component_package(platform().files, package, staging));
  EXPECT_EQ(testing::read_host_file(join(staging, "version.txt")), "1.4.0");
}

// Each removal meets the swap as it starts, or as it enters a folder it has looked
// at; the sweep also meets a link planted long before, with no race at all.
TEST_F(OwnFolderLinksTest, ARemovalNeverReachesThroughALinkInAnOwnFolder) {
  storage::WriterIdentity ended = started();
  ASSERT_TRUE(machine().exit_process(ended.pid));
  const std::string removing = storage::tagged_prefix(update::kComponentRemovalPrefix, ended) + "x";
  const std::string install = join(local(), "ZoroRarudiVare");
  // Names the protected folder holds, as a planted folder would list them; and there a
  // folder of the planted name, which a removal through the link would empty.
  const auto plant_removal_folder = [&] {
    for (const char* name : {"kernel32.dll", "version.txt"})
      testing::write_host_file(join(join(local(), removing), name), "planted");
    testing::write_host_file(join(join(kSystem, removing), "inside.dll"), "admin");
    system_before_ = system_files();
  };
  const LinkCase cases[] = {
      {"the start-up sweep, the local data folder swapped at its call",
       [&] {
         plant_removal_folder();
         exchange(local());
       },
       [&] { return app::sweep_ended_writers(platform()); }, storage::kOwnFolderLinked},
      {"the start-up sweep of a planted folder swapped after its look",
       [&] {
         plant_removal_folder();
         // The local data folder's own hold, the entry's look, then its hold.
         swap_before(join(local(), removing), "NtOpenFile", 2);
       },
       [&] {
         auto swept = storage::remove_ended_writers_entries(platform().files, platform().directories,
                                                            platform().processes, local(),
                                                            {update::kComponentRemovalPrefix}, &platform().environment);
         // The link went as the link; the folder it took the name of kept its files.
         EXPECT_FALSE(fs::is_symlink(host().host_file(join(local(), removing))));
         EXPECT_TRUE(fs::exists(host().host_file(join(local(), removing)) + ".swap/kernel32.dll"));
         return swept;
       },
       std::nullopt},
      {"the start-up sweep of a link planted in the data folder",
       [&] {
         make_folder(data());
         testing::write_host_file(join(kSystem, temporary("doc.json", ended)), "admin");
         system_before_ = system_files();
         testing::make_host_symlink(host().host_file(kSystem), host().host_file(join(data(), "cache")));
       },
       [&] {
         return storage::remove_ended_writers_temporaries(platform().files, platform().directories,
                                                          platform().processes, data(), &platform().environment);
       },
       std::nullopt},
      {"a tree's removal, its folder swapped at the call",
       [&] {
         plant_removal_folder();
         exchange(local());
       },
       [&] { return storage::remove_tree(platform().files, join(local(), removing)); }, storage::kOwnFolderLinked},
      {"the uninstall's rename aside and removal",
       [&] {
         testing::write_host_file(join(install, "version.txt"), "1.3.9");
         testing::write_host_file(join(join(kSystem, "ZoroRarudiVare"), "version.txt"), "admin");
         system_before_ = system_files();
         // After the look at the component, as the local data folder is opened.
         swap_before(local(), "GetFinalPathNameByHandleW", 0);
       },
       [&] {
         const update::ComponentRemoval removal{platform().files, platform().directories, platform().random, ended};
         return update::remove_component_install(removal, local(), install);
       },
       std::string("卸载组件失败：") + storage::kOwnFolderLinked},
  };
  for (const LinkCase& c : cases) {
    c.arrange();
    expect_case(c, system_before_, [this] { return system_files(); });
    faults().clear();
    restore();
    fs::remove(host().host_file(join(data(), "cache")));
    fs::remove_all(host().host_file(join(local(), removing)));
    fs::remove_all(host().host_file(join(local(), removing)) + ".swap");
    fs::remove(host().host_file(local()) + ".swap");
    fs::remove_all(host().host_file(join(kSystem, removing)));
    fs::remove_all(host().host_file(join(kSystem, "ZoroRarudiVare")));
    system_before_ = system_files();
  }
}

// A profile moved to another folder with a junction above the own folders is the
// user's own doing: the link is followed once when a root is opened, and the program
// writes, sweeps and removes there as it does on any PC, picked saves' notes included.
TEST_F(OwnFolderLinksTest, AJunctionAboveTheOwnFoldersIsFollowedWhenTheRootIsOpened) {
  const std::string roaming = *platform::paths::parent(data());
  const std::string moved = "C:\\Profiles\\Roaming";
  fs::create_directories(host().host_file(moved));
  fs::remove_all(host().host_file(roaming));
  testing::make_host_symlink(host().host_file(moved), host().host_file(roaming));
  storage::AtomicWriter writer(platform());
  ASSERT_TRUE(writer.write_text(join(data(), "game-policies\\g.json"), "{}"));
  EXPECT_EQ(testing::read_host_file(join(moved, "Brumel\\game-policies\\g.json")), "{}");

  storage::WriterIdentity ended = started();
  ASSERT_TRUE(machine().exit_process(ended.pid));
  const std::string left = join(data(), "game-policies\\" + temporary("g.json", ended));
  testing::write_host_file(left, "partial");
  const std::string note = join(data(), storage::tagged_prefix(storage::kPickedSaveNotePrefix, ended) + "n");
  testing::write_host_file(note, "C:\\Users\\Player\\Documents");
  ASSERT_TRUE(app::sweep_ended_writers(platform()));
  EXPECT_FALSE(testing::host_file_exists(left));
  EXPECT_FALSE(testing::host_file_exists(note));
  ASSERT_TRUE(storage::remove_file_if_present(platform(), join(data(), "game-policies\\g.json")));
  EXPECT_FALSE(testing::host_file_exists(join(moved, "Brumel\\game-policies\\g.json")));
  EXPECT_EQ(system_files(), system_before_);
}

}  // namespace
}  // namespace kova
