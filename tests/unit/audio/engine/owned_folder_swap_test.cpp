// The engine's writers and deleters when a program of the user swaps the folder they
// act in with a link to an administrators-only system folder (a rename exchange made
// outside the machine's own calls, which refuse to rename a held folder), just before
// one of the engine's calls, and swaps it back at the next look at a path or leaves it
// swapped. The system folder holds files of the names the engine writes and removes;
// whatever the moment, none of them changes, nothing is added there, no temporary is
// left on either side, and a swap left in place answers the link's refusal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "platform/win_path.h"
#include "library/imports.h"
#include "library/preview_cache.h"
#include "library/recording_copies.h"
#include "library/recording_folder.h"
#include "offline/analysis_cache.h"
#include "offline/semantic_job.h"
#include "route/route_recovery.h"
#include "separation/derived_files.h"
#include "unit/audio/audio_sim_test.h"

namespace kova::audio {
namespace swap_test {

namespace fs = std::filesystem;
using testing::shown;

constexpr const char* kBase = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kSystem = "C:\\Windows\\System32";
constexpr const char* kSwap = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\swap";
const std::string kKey(64, 'c');
const std::string kRecording =
    "C:\\Users\\Player\\Music\\Takes\\recordings\\manual\\utc-day-20000\\00000000-0000-4000-8000-000000000001";
const std::string kJob = std::string(kBase) + "\\derived\\" + kKey + "\\semantic-00000000-0000-4000-8000-000000000002";
const std::string kMarker = "{\"schema_version\":1,\"started_at_unix_ms\":1}";

std::string in(const std::string& folder, std::string_view name) { return folder + "\\" + std::string(name); }

class OwnedFolderSwapTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    make_folders(kSystem);
    // Files of every name a row writes or removes, as the system's own.
    for (const char* name : {"bindings.json", "a.wav", "a.wav.partial", "route-recovery.json", "metadata.json",
                             "source.wav", "input.wav", "request.json", "take.wav",
                             "preview-00000000-0000-4000-8000-000000000001.wav",
                             "preview-00000000-0000-4000-8000-000000000002.wav",
                             "preview-00000000-0000-4000-8000-000000000003.wav",
                             "preview-00000000-0000-4000-8000-000000000004.wav",
                             "preview-00000000-0000-4000-8000-000000000009.wav.partial"})
      std::ofstream(host().host_file(in(kSystem, name))) << "system " << name;
    std::ofstream(host().host_file(in(kSystem, "route-recovery.json"))) << kMarker;
    control(json::Value::object({{"op", "acl"}, {"path", kSystem}, {"readers", json::Value::array({"Administrators", "SYSTEM"})}}));
    system_before_ = contents(kSystem);
  }
  // Every file below `folder` with its bytes.
  std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(host().host_file(folder), ec))
      if (e.is_regular_file())
        out[fs::relative(e.path(), host().host_file(folder)).string()] = testing::read_host_file(e.path().string());
    return out;
  }
  std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& [name, bytes] : contents(folder))
      if (name.ends_with(".tmp")) out.push_back(name);
    return out;
  }
  void put(const std::string& path, const std::string& text) {
    make_folders(*platform::win_path::parent(path));
    ASSERT_TRUE(platform().files.write_whole(path, text));
  }
  CheckedPath checked(const std::string& path) { return *check_safe_path(platform().files, path); }
  // A few previews, the oldest of which the prune removes, and a crashed writer's one.
  void put_previews(const std::string& folder) {
    for (int n = 1; n <= 4; ++n) {
      char name[64];
      std::snprintf(name, sizeof name, "preview-00000000-0000-4000-8000-%012d.wav", n);
      put(in(folder, name), "RIFF");
    }
    put(in(folder, "preview-00000000-0000-4000-8000-000000000009.wav.partial"), "RIFF");
  }
  std::map<std::string, std::string> system_before_;
};

struct Operation {
  const char* what;
  std::string folder;  // the folder swapped
  std::function<void()> prepare;
  std::function<EngineResult<void>()> run;
  bool answers_refusal = true;  // false: it answers nothing (a clean-up)
};

TEST_F(OwnedFolderSwapTest, NoWriterOrDeleterActsThroughAFolderSwappedForALink) {
  const std::string derived = std::string(kBase) + "\\derived\\" + kKey;
  const std::string imports = std::string(kBase) + "\\imports";
  const std::string analysis = std::string(kBase) + "\\analysis\\" + std::string(64, 'a');
  auto& files = platform().files;
  // Checked once before any swap: what the rows are handed, as their callers hand it.
  const CheckedPath base = checked(kBase);
  const CheckedPath commit_temporaries[] = {checked(in(derived, "a.wav.partial"))};
  const CheckedPath commit_targets[] = {checked(in(derived, "a.wav"))};
  const CheckedPath route = checked(std::string(kBase) + "\\route");
  const CheckedPath recording = checked(kRecording);
  const CheckedPath job = checked(kJob);
  const Operation operations[] = {
      {"an engine document", std::string(kBase) + "\\documents",
       [&] { put(std::string(kBase) + "\\documents\\bindings.json", "old"); },
       [&] {
         return write_document_atomic(files, platform().random, platform().processes,
                                      std::string(kBase) + "\\documents\\bindings.json", "{\"new\": true}");
       }},
      {"an import document", imports, [&] { make_folders(imports); },
       [&]() -> EngineResult<void> {
         const DecodedMediaSummary summary{std::string(64, 'b'), 1000, 48'000, 2, 48'000};
         auto entry = import_user_file({files, platform().random, platform().clock, platform().processes}, kBase,
                                       "C:\\Users\\Player\\Music\\take.wav", summary);
         if (!entry) return std::unexpected(entry.error());
         return {};
       }},
      {"an analysis", analysis, [&] { make_folders(analysis); },
       [&]() -> EngineResult<void> {
         AnalysisResult result{.schema_version = 1,
                               .algorithm_version = "heuristic-candidate-v1",
                               .source_sha256 = std::string(64, 'a'),
                               .sample_rate = 48000,
                               .channels = 2,
                               .frames = 96000,
                               .duration_seconds = 2.0,
                               .evidence_scope = "native_offline_heuristic_candidates_not_semantic_model"};
         auto path = analysis_cache_path(files, base, std::string(64, 'a'));
         if (!path) return std::unexpected(path.error());
         return write_analysis_cache(files, platform().random, platform().processes, *path, result);
       }},
      {"a derived file's commit", derived,
       [&] {
         put(in(derived, "a.wav"), "old a");
         put(in(derived, "a.wav.partial"), "new a");
       },
       [&] { return write_derived_stems(files, commit_temporaries, commit_targets); }},
      {"the preview cache's prune", derived, [&] { put_previews(derived); },
       [&]() -> EngineResult<void> {
         auto path = prepare_preview_file({files, platform().directories}, platform().random, kBase, kKey, 1000);
         if (!path) return std::unexpected(path.error());
         return {};
       }},
      {"a route recovery marker's clear", std::string(kBase) + "\\route",
       [&] { put(std::string(kBase) + "\\route\\route-recovery.json", kMarker); },
       [&] {
         return clear_route_recovery_marker(files, route, kMarker);
       }},
      {"a recording's removal", kRecording,
       [&] {
         put(in(kRecording, "source.wav"), "RIFF");
         put(in(kRecording, "metadata.json"), "{}");
       },
       [&] {
         return remove_recording_folder({files, platform().directories}, recording);
       }},
      {"a recording file's copy", kRecording,
       [&] {
         make_folders(kRecording);
         put("C:\\Users\\Player\\Music\\take.wav", "RIFF take");
       },
       [&] {
         return copy_single_file(files, "C:\\Users\\Player\\Music\\take.wav", in(kRecording, "take.wav"));
       }},
      {"a separation job's temporaries", kJob,
       [&] {
         put(in(kJob, "input.wav"), "RIFF input");
         put(in(kJob, "request.json"), "{}");
       },
       [&]() -> EngineResult<void> {
         remove_semantic_job_dir(files, job);
         return {};
       },
       false},
  };
  struct Moment {
    const char* before;       // the call the swap comes before
    const char* back_before;  // where it is swapped back; none: it stays swapped
  };
  // Pulses between a look at a path by the path rule and the next one, and a swap
  // left in place from a level of a held walk on.
  const Moment moments[] = {{"GetFileAttributesExW", "GetFileAttributesExW"}, {"NtOpenFile", nullptr}};
  const std::string swap_host = host().host_file(kSwap);
  for (const Operation& op : operations) {
    const std::string folder_host = host().host_file(op.folder);
    const auto exchange = [&] {
      ASSERT_EQ(::renameat2(AT_FDCWD, folder_host.c_str(), AT_FDCWD, swap_host.c_str(), RENAME_EXCHANGE), 0);
    };
    int refusals = 0;
    for (const Moment& m : moments) {
      for (int n = 0;; ++n) {
        ASSERT_LT(n, 400) << op.what << ": more calls than any of these operations makes";
        const std::string where = std::string(op.what) + ", swapped before " + m.before + " " + std::to_string(n) +
                                  (m.back_before ? std::string(", back before ") + m.back_before : "");
        fs::remove_all(folder_host);
        op.prepare();
        fs::create_symlink(host().host_file(kSystem), swap_host);
        bool swapped = false;
        faults().act_before(
            m.before,
            [&] {
              swapped = true;
              exchange();
              if (m.back_before) faults().act_before(m.back_before, exchange);
            },
            n);
        const EngineResult<void> outcome = op.run();
        faults().clear();
        if (fs::is_symlink(folder_host)) exchange();
        fs::remove(swap_host);
        EXPECT_EQ(contents(kSystem), system_before_) << where;
        EXPECT_TRUE(temporaries(op.folder).empty()) << where;
        if (!swapped) break;
        if (!m.back_before && !outcome) {
          ++refusals;
          EXPECT_EQ(outcome.error().code, "reparse_point") << where << ": " << shown(outcome.error());
        }
      }
    }
    if (op.answers_refusal) EXPECT_GT(refusals, 0) << op.what << ": no swap was ever refused";
  }
}

}  // namespace swap_test
}  // namespace kova::audio
