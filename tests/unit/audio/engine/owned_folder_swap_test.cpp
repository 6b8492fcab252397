// The engine's writers and deleters when a program of the user swaps the folder they
// act in with a link to an administrators-only system folder (a rename exchange made
// outside the machine's own calls, which refuse to rename a held folder), just before
// one of the engine's calls, and swaps it back at the next look at a path or leaves it
// swapped. The system folder holds files of the names the engine writes and removes;
// whatever the moment, none of them changes, nothing is added there, no temporary is
// left on either side, and a swap left in place answers a refusal that names the link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "documents/document_io.h"
#include "engine/checked_path.h"
#include "library/imports.h"
#include "library/preview_cache.h"
#include "library/recording_copies.h"
#include "library/recording_delete.h"
#include "library/recording_folder.h"
#include "offline/analysis_cache.h"
#include "offline/semantic_job.h"
#include "platform/win_path.h"
#include "recording/recording_location.h"
#include "recording/recording_metadata.h"
#include "route/route_recovery.h"
#include "separation/derived_files.h"
#include "unit/audio/audio_sim_test.h"
#include "unit/audio/library/sealed_recording.h"

namespace kova::audio {
namespace swap_test {

namespace fs = std::filesystem;
using testing::shown;

constexpr const char* kBase = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\audio-positioning";
constexpr const char* kSystem = "C:\\Windows\\System32";
constexpr const char* kSwap = "C:\\Users\\Player\\AppData\\Roaming\\Brumel\\swap";
const std::string kKey(64, 'c');
constexpr const char* kTakes = "C:\\Users\\Player\\Music\\Takes";
constexpr const char* kId = "00000000-0000-4000-8000-000000000001";
constexpr std::uint64_t kStarted = 1'728'000'000'000;  // day 20000
const std::string kRecording = std::string(kTakes) + "\\recordings\\manual\\utc-day-20000\\" + kId;
const std::string kDigest = std::string(kBase) + "\\derived\\" + kKey;
const std::string kJob = kDigest + "\\semantic-00000000-0000-4000-8000-000000000002";
const std::string kMarker = "{\"schema_version\":1,\"started_at_unix_ms\":1}";

std::string in(const std::string& folder, std::string_view name) {
  return folder + "\\" + std::string(name);
}

class OwnedFolderSwapTest : public testing::AudioSimTest {
 protected:
  void SetUp() override {
    AudioSimTest::SetUp();
    make_folders(kSystem);
    // Files of every name a row writes or removes, as the system's own.
    for (const char* name : {"bindings.json", "a.wav", "a.wav.partial", "route-recovery.json",
                             "metadata.json", "source.wav", "input.wav", "mix.wav", "request.json",
                             "take.wav", "preview-00000000-0000-4000-8000-000000000001.wav",
                             "preview-00000000-0000-4000-8000-000000000002.wav",
                             "preview-00000000-0000-4000-8000-000000000003.wav",
                             "preview-00000000-0000-4000-8000-000000000004.wav",
                             "preview-00000000-0000-4000-8000-000000000009.wav.partial"})
      std::ofstream(host().host_file(in(kSystem, name))) << "system " << name;
    std::ofstream(host().host_file(in(kSystem, "route-recovery.json"))) << kMarker;
    const std::string job = in(kSystem, "semantic-00000000-0000-4000-8000-000000000007");
    make_folders(job);
    for (const char* name : {"input.wav", "mix.wav"})
      std::ofstream(host().host_file(in(job, name))) << "system";
    control(json::Value::object({{"op", "acl"},
                                 {"path", kSystem},
                                 {"readers", json::Value::array({"Administrators", "SYSTEM"})}}));
    system_before_ = contents(kSystem);
  }
  // Every file below `folder` with its bytes.
  std::map<std::string, std::string> contents(const std::string& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(host().host_file(folder), ec))
      if (e.is_regular_file())
        out[fs::relative(e.path(), host().host_file(folder)).string()] =
            testing::read_host_file(e.path().string());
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
  // A sealed recording of 4 stereo frames in `folder`.
  void plant_recording(const std::string& folder) {
    put(in(folder, "metadata.json"),
        *recording_metadata_json(testing::sealed_recording_metadata(kId, kStarted)));
    put(in(folder, "source.wav"), testing::sealed_recording_wav());
  }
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
  // Pulses between the path rule's looks too; an operation that makes hundreds of
  // them is raced at its held steps alone.
  bool pulsed = true;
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
  const CheckedPath digest = checked(kDigest);
  const Operation operations[] = {
      {"an engine document", std::string(kBase) + "\\documents",
       [&] { put(std::string(kBase) + "\\documents\\bindings.json", "old"); },
       [&] {
         return write_document_atomic(files, platform().random, platform().processes,
                                      std::string(kBase) + "\\documents\\bindings.json",
                                      "{\"new\": true}");
       }},
      {"an import document", imports, [&] { make_folders(imports); },
       [&]() -> EngineResult<void> {
         const DecodedMediaSummary summary{std::string(64, 'b'), 1000, 48'000, 2, 48'000};
         auto entry =
             import_user_file({files, platform().random, platform().clock, platform().processes},
                              kBase, "C:\\Users\\Player\\Music\\take.wav", summary);
         if (!entry) return std::unexpected(entry.error());
         return {};
       }},
      {"an analysis", analysis, [&] { make_folders(analysis); },
       [&]() -> EngineResult<void> {
         AnalysisResult result{
             .schema_version = 1,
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
         auto path = prepare_preview_file({files, platform().directories}, platform().random, kBase,
                                          kKey, 1000);
         if (!path) return std::unexpected(path.error());
         return {};
       }},
      {"a route recovery marker's clear", std::string(kBase) + "\\route",
       [&] { put(std::string(kBase) + "\\route\\route-recovery.json", kMarker); },
       [&] { return clear_route_recovery_marker(files, route, kMarker); }},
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
         return copy_single_file(files, "C:\\Users\\Player\\Music\\take.wav",
                                 in(kRecording, "take.wav"));
       }},
      {"a recording root's write probe", std::string(kTakes) + "\\recordings",
       [&] { make_folders(std::string(kTakes) + "\\recordings"); },
       [&] {
         return check_root_writable(
             {files, platform().directories, platform().random, platform().processes}, kTakes);
       }},
      {"a recording's delete", kRecording, [&] { plant_recording(kRecording); },
       [&]() -> EngineResult<void> {
         auto deleted = delete_tool_recording({files, platform().directories}, {kTakes},
                                              *parse_uuid(kId), kStarted, true);
         if (!deleted) return std::unexpected(deleted.error());
         return {};
       },
       true, false},
      {"the prune of older separation jobs", kDigest,
       [&] {
         for (char n : {'3', '4', '5', '6'}) {
           const std::string job = kDigest + "\\semantic-00000000-0000-4000-8000-00000000000" + n;
           put(in(job, "input.wav"), "RIFF input");
           put(in(job, "mix.wav"), "RIFF mix");
         }
       },
       [&] { return prepare_semantic_job_dir(files, digest); }},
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
  const Moment moments[] = {{"GetFileAttributesExW", "GetFileAttributesExW"},
                            {"NtOpenFile", nullptr}};
  const std::string swap_host = host().host_file(kSwap);
  for (const Operation& op : operations) {
    const std::string folder_host = host().host_file(op.folder);
    const auto exchange = [&] {
      ASSERT_EQ(
          ::renameat2(AT_FDCWD, folder_host.c_str(), AT_FDCWD, swap_host.c_str(), RENAME_EXCHANGE),
          0);
    };
    int refusals = 0;
    for (const Moment& m : moments) {
      if (m.back_before && !op.pulsed) continue;
      for (int n = 0;; ++n) {
        ASSERT_LT(n, 400) << op.what << ": more calls than any of these operations makes";
        const std::string where =
            std::string(op.what) + ", swapped before " + m.before + " " + std::to_string(n) +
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
          // The link's refusal, or a refusal of the operation's own that names it (a
          // delete cut short says what it left).
          const EngineError& e = outcome.error();
          EXPECT_TRUE(e.code == "reparse_point" ||
                      e.message.find(kReparsePointRefused) != std::string::npos)
              << where << ": " << shown(e);
        }
      }
    }
    if (op.answers_refusal) {
      EXPECT_GT(refusals, 0) << op.what << ": no swap was ever refused";
    }
  }
}

// Links a program of the user planted before any call: the sweeps of ended writers'
// leftovers and the prune of older jobs list held folders, never descend a link and
// remove one among the leftovers as the link, so the system folder behind it keeps
// every file, those named like an ended writer's among them.
TEST_F(OwnedFolderSwapTest, APlantedLinkIsNeverDescendedBySweepOrPrune) {
  constexpr const char* kEnded = ".metadata.json.99991-1.0f8fad5b-d9cb-469f-a165-70867728950e.tmp";
  std::ofstream(host().host_file(in(kSystem, kEnded))) << "system";
  system_before_ = contents(kSystem);
  const std::string manual = std::string(kTakes) + "\\recordings\\manual";
  const CopyServices services{platform().files, platform().directories, platform().random,
                              platform().processes};
  struct Sweep {
    const char* what;
    std::function<void()> plant;
    std::function<EngineResult<void>()> run;
    std::string left;  // an ended writer's leftover in a plain folder beside the link, which goes
  };
  const Sweep sweeps[] = {
      {"a location change's note, with a day folder that is a link",
       [&] {
         put(std::string(kBase) + "\\.recording-copy-99991-1-0f8fad5b-d9cb-469f-a165-70867728950e",
             kTakes);
         make_folders(manual);
         junction(in(manual, "utc-day-1"), kSystem);
         put(in(manual, "utc-day-2\\" + std::string(kEnded)), "ended");
       },
       [&] { return remove_interrupted_storage_changes(services, kBase); },
       in(manual, "utc-day-2\\" + std::string(kEnded))},
      {"a copy's staging that is a link",
       [&] {
         make_folders(in(manual, "utc-day-2"));
         junction(in(manual, "utc-day-2\\.copy-99991-1-0f8fad5b-d9cb-469f-a165-70867728950e"),
                  kSystem);
         put(in(manual,
                "utc-day-2\\.copy-99991-1-1f8fad5b-d9cb-469f-a165-70867728950e\\source.wav"),
             "RIFF");
       },
       [&] { return remove_ended_copies_staging(services, kTakes); },
       in(manual, "utc-day-2\\.copy-99991-1-1f8fad5b-d9cb-469f-a165-70867728950e")},
      {"the oldest of the separation jobs, a link",
       [&] {
         junction(kDigest + "\\semantic-00000000-0000-4000-8000-000000000003", kSystem);
         for (char n : {'4', '5', '6'})
           for (const char* name : {"input.wav", "mix.wav"})
             put(kDigest + "\\semantic-00000000-0000-4000-8000-00000000000" + n + "\\" + name, "x");
       },
       [&] { return prepare_semantic_job_dir(platform().files, checked(kDigest)); },
       kDigest + "\\semantic-00000000-0000-4000-8000-000000000006\\input.wav"},
  };
  for (const Sweep& s : sweeps) {
    fs::remove_all(host().host_file(kBase));
    fs::remove_all(host().host_file(kTakes));
    make_folders(kDigest);
    s.plant();
    const auto swept = s.run();
    EXPECT_TRUE(swept) << s.what << ": " << (swept ? "" : shown(swept.error()));
    EXPECT_EQ(contents(kSystem), system_before_) << s.what;
    EXPECT_FALSE(platform().files.link_metadata(s.left)) << s.what << ": the sweep took nothing";
  }
}

}  // namespace swap_test
}  // namespace kova::audio
