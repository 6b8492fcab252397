// A page names files and folders to the audio commands; the program reaches only what
// the user picked in this run, in the dialog of the matching kind: a recordings root
// from the folder dialog, an import or an analysed file from the open dialog. Every
// other path is refused before anything is created, written, read or opened to the page.
// A separation component's folder, whose interpreter the program later starts, is
// likewise one the folder dialog returned.
#include "ipc/audio_analysis_cmds.h"
#include "ipc/audio_separation_cmds.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "offline/media.h"
#include "platform/picked_file.h"
#include "unit/audio/offline/scripted_semantic_worker.h"
#include "unit/ipc/audio_command_test.h"

namespace kova::ipc {
namespace {

constexpr const char* kPlantedSecret = "C:\\Users\\Player\\Private\\secret.wav";
constexpr const char* kMusicFolder = "C:\\Users\\Player\\Music";

class PickedPathCommandTest : public AudioCommandTest {
 protected:
  void SetUp() override {
    AudioCommandTest::SetUp();
    auto rows = audio_recording_commands(picked_);
    for (auto& row : audio_analysis_commands(picked_)) rows.push_back(std::move(row));
    for (auto& row : audio_separation_commands(picked_)) rows.push_back(std::move(row));
    use_commands(std::move(rows));
  }
  void TearDown() override {
    end_analysis_state(*state_->analysis.lock_even_if_poisoned());
    AudioCommandTest::TearDown();
  }
  bool exists(const std::string& path) { return platform().files.metadata(path).has_value(); }
  testing::RecordingReply::Answer set_root(const std::string& root) {
    const std::uint64_t revision =
        number_of(value_of(invoke("audio_recording_storage_info")).find("revision"));
    return invoke("audio_recording_storage_set",
                  json::write_compact(json::Value::object(
                      {{"request", json::Value::object({{"location", json::Value::object({{"kind", "custom"},
                                                                                           {"root", root}})},
                                                        {"expected_revision", revision},
                                                        {"copy_existing", false}})}})));
  }
  std::string current_root() {
    return text_of(value_of(invoke("audio_recording_storage_info")).find("root"));
  }
  // The other dialogs hand out their own kinds of pick.
  void pick_to_save(const std::string& path) {
    host_->dialogs().queue_answer(path);
    EXPECT_TRUE(invoke("dialog.save", "{}").ok);
  }
};

TEST_F(PickedPathCommandTest, ARecordingsRootIsOnlyAFolderTheUserPickedAndNothingAboveItIsMade) {
  const std::string before = current_root();
  make_folders(std::string(kMusicFolder) + "\\Takes\\x");
  make_folders("C:\\Users\\Player\\Gone\\x");
  struct Case {
    const char* what;
    std::string root;
    std::function<void()> picked;
    std::string answer;  // empty: accepted
    std::vector<std::string> absent;
  };
  const std::string takes = std::string(kMusicFolder) + "\\Takes";
  const Case cases[] = {
      {"a system folder nobody picked", "C:\\Windows\\System32", [] {},
       "forbidden path: C:\\Windows\\System32", {"C:\\Windows\\System32\\recordings"}},
      {"a chain of folders nobody picked", "C:\\Users\\Player\\NewRec\\a\\b\\c", [] {},
       "forbidden path: C:\\Users\\Player\\NewRec\\a\\b\\c", {"C:\\Users\\Player\\NewRec"}},
      {"a folder inside the picked one", takes + "\\Inner", [&] { pick_folder(takes); },
       "forbidden path: " + takes + "\\Inner", {takes + "\\Inner"}},
      {"the picked folder spelled another way", takes + "\\", [&] { pick_folder(takes); },
       "forbidden path: " + takes + "\\", {takes + "\\recordings"}},
      {"a file the open dialog returned", takes + "\\Opened", [&] { pick(takes + "\\Opened"); },
       "forbidden path: " + takes + "\\Opened", {takes + "\\Opened"}},
      {"a name the save dialog returned", takes + "\\Saved", [&] { pick_to_save(takes + "\\Saved"); },
       "forbidden path: " + takes + "\\Saved", {takes + "\\Saved"}},
      {"a picked folder whose parent has gone since",
       "C:\\Users\\Player\\Gone\\Away\\Rec",
       [&] { pick_folder("C:\\Users\\Player\\Gone\\Away\\Rec"); },
       "io_error: 系统找不到指定的路径。 (os error 3)",
       {"C:\\Users\\Player\\Gone\\Away"}},
  };
  for (const Case& c : cases) {
    c.picked();
    EXPECT_EQ(set_root(c.root).json, c.answer) << c.what;
    EXPECT_EQ(current_root(), before) << c.what;
    for (const auto& path : c.absent) EXPECT_FALSE(exists(path)) << c.what << ": " << path;
  }

  pick_folder(takes);
  const json::Value changed = value_of(set_root(takes));
  EXPECT_EQ(text_of(changed.find("info")->find("root")), takes);
  EXPECT_TRUE(exists(takes + "\\recordings"));
  EXPECT_EQ(current_root(), takes);
}

// A program of the user swaps the picked folder with a link to the system folder (a
// rename exchange made outside the machine's own calls, which refuse to rename a held
// folder) just before one step of a picked-path command, and swaps them back at a later
// step or leaves them swapped. Each step is made in the folder held above it, so the
// system folder gains nothing, and no write probe stays behind anywhere.
class PickedPathRaceTest : public PickedPathCommandTest {
 protected:
  void SetUp() override {
    PickedPathCommandTest::SetUp();
    std::filesystem::create_directories(host_->host_file(kSystem));
    std::ofstream(host_->host_file(std::string(kSystem) + "\\kernel32.dll")) << "system";
    system_before_ = names_in(kSystem);
  }
  std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(host_->host_file(folder)))
      names.insert(std::filesystem::relative(e.path(), host_->host_file(folder)).string());
    return names;
  }
  struct Step {
    const char* step;
    const char* before;  // the operation the swap comes before, after `skip` of them
    int skip;
    const char* back_before;  // where it is swapped back; none: it stays swapped
  };
  // Runs `command` with the swap of `sub` planned at `s`; answers whether it came.
  template <class Command>
  bool raced(const Step& s, Command command) {
    const std::string sub = host_->host_file(kSub);
    const std::string swap = host_->host_file(kSwap);
    const auto exchange = [=] {
      ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0);
    };
    std::filesystem::remove(swap);
    std::filesystem::create_symlink(host_->host_file(kSystem), swap);
    bool swapped = false;
    host_->faults().act_before(
        s.before,
        [&, exchange] {
          swapped = true;
          exchange();
          if (s.back_before) host_->faults().act_before(s.back_before, exchange);
        },
        s.skip);
    command();
    host_->faults().clear();
    if (std::filesystem::is_symlink(sub)) exchange();
    return swapped;
  }
  static constexpr const char* kSystem = "C:\\Windows\\System32";
  static constexpr const char* kSub = "C:\\Users\\Player\\Music\\Sub";
  static constexpr const char* kSwap = "C:\\Users\\Player\\Music\\Swap";
  std::set<std::string> system_before_;
};

TEST_F(PickedPathRaceTest, ARecordingsRootSwappedForALinkGetsNothingThroughIt) {
  const Step steps[] = {
      {"the walk down to the root's parent", "NtOpenFile", 0, nullptr},
      {"the root's own folder", "NtCreateFile", 0, nullptr},
      {"the recordings folder", "NtCreateFile", 1, nullptr},
      {"the write probe", "NtCreateFile", 2, nullptr},
      {"the write probe's removal", "SetFileInformationByHandle", 0, nullptr},
      {"the write probe, swapped back at its removal", "NtCreateFile", 2, "SetFileInformationByHandle"},
  };
  for (const Step& s : steps) {
    std::filesystem::remove_all(host_->host_file(kSub));
    make_folders(std::string(kSub) + "\\x");
    pick_folder(kSub);
    const std::string where = std::string("swapped before ") + s.step;
    testing::RecordingReply::Answer answer;
    EXPECT_TRUE(raced(s, [&] { answer = set_root(kSub); })) << where;
    EXPECT_EQ(names_in(kSystem), system_before_) << where << ": " << answer.json;
    for (const std::string& name : names_in(kSub)) EXPECT_FALSE(name.ends_with(".tmp")) << where << ": " << name;
  }
}

// The readers of a picked file: the import, the analysis and the waveform of an import
// open it in its held folders and read it through that handle alone, so a swap at any step reads nothing
// of the file of the same name in the system folder (here only a different take).
TEST_F(PickedPathRaceTest, APickedFileSwappedForALinkIsReadAsItselfOrNotAtAll) {
  const std::string picked = std::string(kSub) + "\\take.wav";
  const std::string system_take = std::string(kSystem) + "\\take.wav";
  plant_wav(system_take, 48'000, 9'600);
  system_before_ = names_in(kSystem);
  const std::atomic<bool> never(false);
  const std::string system_sha = *audio::hash_source_file(platform().files, system_take, never);
  const std::string body = json::write_compact(json::Value::object({{"path", picked}}));
  struct Reader {
    const char* command;
    // The digest of what it read; none when it was refused.
    std::function<std::optional<std::string>()> run;
    std::function<void()> before = [] {};  // not raced
    // The engine's own documents it opens in its held folders before the picked file.
    int documents_first = 0;
  };
  std::string entry_id;
  const Reader readers[] = {
      {"audio_waveform_load",
       [&]() -> std::optional<std::string> {
         const auto answer = invoke("audio_waveform_load", R"({"request":{"entry_id":")" + entry_id + R"("}})");
         if (!answer.ok) return std::nullopt;
         return text_of(value_of(answer).find("source_sha256"));
       },
       [&] {
         std::filesystem::remove_all(host_->host_file(audio_data_dir_required(*state_)->text() + "\\imports"));
         entry_id = text_of(value_of(invoke("audio_import_file", body)).find("entry")->find("id"));
       },
       1},
      {"audio_import_file",
       [&]() -> std::optional<std::string> {
         const auto answer = invoke("audio_import_file", body);
         if (!answer.ok) return std::nullopt;
         return text_of(value_of(answer).find("summary")->find("source_sha256"));
       }},
      {"audio_analyze_file",
       [&]() -> std::optional<std::string> {
         if (!invoke("audio_analyze_file", body).ok) return std::nullopt;
         json::Value status;
         for (int i = 0; i < 600; ++i) {
           status = value_of(invoke("audio_analysis_status"));
           if (status.find("can_start")->as_bool().value_or(false)) break;
           after_ms(50);
         }
         const json::Value* result = status.find("result");
         if (!result || !result->find("source_sha256")) return std::nullopt;
         return text_of(result->find("source_sha256"));
       }},
  };
  const struct {
    Step step;
    bool read;  // whether the picked file is read
  } steps[] = {
      {{"the walk down the file's folders", "NtOpenFile", 0, nullptr}, false},
      {{"the file's open, swapped back at its check", "NtCreateFile", 0, "GetFinalPathNameByHandleW"}, true},
      {{"the file's open, left swapped", "NtCreateFile", 0, nullptr}, false},
      {{"the reads through the held handle", "DuplicateHandle", 0, nullptr}, false},
      {{"the first open by path after the folders are held", "CreateFileW", 1, nullptr}, false},
  };
  for (const Reader& r : readers)
    for (const auto& s : steps) {
      std::filesystem::remove_all(host_->host_file(kSub));
      plant_wav(picked, 48'000, 4'800);
      const std::string picked_sha = *audio::hash_source_file(platform().files, picked, never);
      pick(picked);
      r.before();
      const std::string where = std::string(r.command) + ", swapped before " + s.step.step;
      std::optional<std::string> read;
      Step step = s.step;
      if (std::string_view(step.before) == "NtCreateFile") step.skip += r.documents_first;
      EXPECT_TRUE(raced(step, [&] { read = r.run(); })) << where;
      EXPECT_NE(read, system_sha) << where;
      if (read) {
        EXPECT_EQ(*read, picked_sha) << where;
      } else {
        EXPECT_FALSE(s.read) << where;
      }
      EXPECT_EQ(names_in(kSystem), system_before_) << where;
    }
}

TEST_F(PickedPathCommandTest, OnlyAFileTheOpenDialogReturnedIsImportedAnalysedOrOpenedToThePage) {
  plant_wav(kPlantedSecret, 48'000, 4'800);
  const std::string folder = "C:\\Users\\Player\\Private";
  struct Case {
    const char* what;
    std::function<void()> picked;
  };
  const Case cases[] = {
      {"nothing picked", [] {}},
      {"its folder picked", [&] { pick_folder(folder); }},
      {"its name returned by the save dialog", [&] { pick_to_save(kPlantedSecret); }},
      {"another file picked", [&] { pick(std::string(kMusicFolder) + "\\take.wav"); }},
  };
  const std::string refused = std::string("forbidden path: ") + kPlantedSecret;
  const std::string body = json::write_compact(json::Value::object({{"path", kPlantedSecret}}));
  for (const Case& c : cases) {
    c.picked();
    EXPECT_EQ(invoke("audio_import_file", body).json, refused) << c.what;
    EXPECT_EQ(invoke("audio_analyze_file", body).json, refused) << c.what;
    EXPECT_EQ(text_of(value_of(invoke("audio_analysis_status")).find("state")), "idle") << c.what;
    const json::Value page =
        value_of(invoke("audio_library_list", R"({"request":{"offset":0,"limit":10}})"));
    EXPECT_EQ(number_of(page.find("total")), 0u) << c.what;
    EXPECT_FALSE(core_->asset_scope().allows(kPlantedSecret)) << c.what;
  }
  EXPECT_FALSE(exists(audio_data_dir_required(*state_)->text() + "\\imports")) << "no import was ever written";

  pick(kPlantedSecret);
  const json::Value imported = value_of(invoke("audio_import_file", body));
  EXPECT_EQ(text_of(imported.find("entry")->find("selected_source")), kPlantedSecret);
  const json::Value page = value_of(invoke("audio_library_list", R"({"request":{"offset":0,"limit":10}})"));
  EXPECT_EQ(number_of(page.find("total")), 1u);
  EXPECT_TRUE(core_->asset_scope().allows(kPlantedSecret));
  const std::string started = text_of(value_of(invoke("audio_analyze_file", body)).find("state"));
  EXPECT_TRUE(started == "queued" || started == "running") << started;
}

// The picked file's folder is turned into a junction to another folder after the pick:
// the file of the same name there is neither imported nor analysed nor opened to the page.
TEST_F(PickedPathCommandTest, APickedFileIsNotReadThroughAFolderThatBecameAJunction) {
  const std::string sub = std::string(kMusicFolder) + "\\Sub";
  const std::string picked = sub + "\\secret.wav";
  plant_wav(picked, 48'000, 4'800);
  plant_wav(kPlantedSecret, 48'000, 4'800);
  pick(picked);
  std::filesystem::remove_all(host_->host_file(sub));
  drive_control(json::Value::object(
      {{"op", "reparse"}, {"path", sub}, {"kind", "junction"}, {"target", "C:\\Users\\Player\\Private"}}));
  const std::string body = json::write_compact(json::Value::object({{"path", picked}}));
  EXPECT_EQ(invoke("audio_import_file", body).json, platform::kPickedPathLinked);
  EXPECT_EQ(invoke("audio_analyze_file", body).json, platform::kPickedPathLinked);
  EXPECT_EQ(text_of(value_of(invoke("audio_analysis_status")).find("state")), "idle");
  const json::Value page = value_of(invoke("audio_library_list", R"({"request":{"offset":0,"limit":10}})"));
  EXPECT_EQ(number_of(page.find("total")), 0u);
  EXPECT_FALSE(core_->asset_scope().allows(picked));
}

TEST_F(PickedPathCommandTest, ASeparationComponentIsOnlyAFolderTheUserPicked) {
  testing::install_semantic_components(root_);
  drive_control(testing::scripted_worker_request(root_, std::nullopt));
  const std::string component = testing::kClapSepComponent;
  const auto configure = [&] {
    return invoke("audio_semantic_configure",
                  json::write_compact(json::Value::object(
                      {{"request", json::Value::object({{"directory", component}, {"trusted_local_research", true}})}})))
        .json;
  };
  struct Case {
    const char* what;
    std::function<void()> picked;
  };
  const Case cases[] = {
      {"nothing picked", [] {}},
      {"its folder returned by the open dialog", [&] { pick(component); }},
      {"the folder above it picked", [&] { pick_folder("C:\\Users\\Player\\Components"); }},
  };
  const std::string consent = audio_data_dir_required(*state_)->text() + "\\semantic-runtime.json";
  for (const Case& c : cases) {
    c.picked();
    EXPECT_EQ(configure(), "forbidden path: " + component) << c.what;
    EXPECT_FALSE(exists(consent)) << c.what;
  }
  pick_folder(component);
  const std::string answer = configure();
  const auto chosen = json::parse(answer);
  ASSERT_TRUE(chosen && chosen->find("available")) << answer;
  EXPECT_TRUE(chosen->find("available")->as_bool().value_or(false)) << json::write_compact(*chosen);
  EXPECT_TRUE(exists(consent)) << "the consent to the picked folder is kept";
}

}  // namespace
}  // namespace kova::ipc
