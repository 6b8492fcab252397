// The asset scope's rules on their own: which paths it takes and how they compare,
// that a forbidden file stays forbidden, and a web view that refuses grants; and the
// Range header as the asset route reads it; and the route opening the file granted,
// not another of the same name in other letter case beside it, nor what a link put at
// its name or at a folder above it after the grant points to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "platform/posix/files.h"
#include "platform/shell/asset_scope.h"
#include "platform/shell/byte_range.h"
#include "platform/shell/machine_file_answer.h"
#include "platform/sim/files/sim_files.h"
#include "json/json.h"
#include "support/sim_test.h"

namespace kova::platform::shell {
namespace {

TEST(AssetScopeKey, ComparesByWindowsRules) {
  const auto key = asset_scope_key("C:\\Users\\Player\\Rec\\Source.WAV");
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, "c:\\users\\player\\rec\\source.wav");
  for (const char* same : {"c:/users/player/rec/source.wav", "\\\\?\\C:\\Users\\Player\\Rec\\source.wav",
                           "C:\\Users\\\\Player\\.\\Rec\\source.wav"})
    EXPECT_EQ(asset_scope_key(same), key) << same;
  for (const char* refused : {"", "source.wav", "C:source.wav", "\\Users\\a.wav", "\\\\srv\\share\\a.wav",
                              "C:\\Users\\..\\Windows\\a.wav", "C:\\", "\\\\.\\pipe\\x"})
    EXPECT_FALSE(asset_scope_key(refused)) << refused;
}

TEST(FileAssetScope, AForbiddenFileStaysForbidden) {
  FileAssetScope scope;
  const std::string file = "C:\\Rec\\a.wav";
  EXPECT_FALSE(scope.allows(file));
  ASSERT_TRUE(scope.allow_file(file));
  EXPECT_TRUE(scope.allows("c:/rec/A.wav"));
  EXPECT_FALSE(scope.allows("C:\\Rec\\b.wav"));
  ASSERT_TRUE(scope.forbid_file("C:/REC/A.WAV"));
  EXPECT_FALSE(scope.allows(file));
  EXPECT_TRUE(scope.allow_file(file)) << "a later grant is no failure";
  EXPECT_FALSE(scope.allows(file)) << "but does not open the file again";
  EXPECT_FALSE(scope.allow_file("relative.wav"));
  EXPECT_FALSE(scope.forbid_file("relative.wav"));
}

// A folder can tell letter case apart (a per-folder setting on Windows): a second
// file planted beside the granted one, its name in other letter case, is never served.
TEST(AssetRoute, ServesTheFileAsGrantedWhateverSpellingIsAsked) {
  const std::string drive = kova::testing::make_scratch_folder("asset-spelling");
  kova::testing::write_host_file(drive + "/Rec/tone.wav", "granted");
  kova::testing::write_host_file(drive + "/Rec/TONE.WAV", "planted");
  posix::PosixFileSystem real;
  sim::FaultPlan faults;
  sim::SimFileSystem files(real, faults, drive);
  FileAssetScope scope;
  ASSERT_TRUE(scope.allow_file("C:\\Rec\\tone.wav"));
  for (const char* asked : {"C:\\Rec\\tone.wav", "C:\\Rec\\TONE.WAV", "c:/rec/Tone.wav"}) {
    EXPECT_EQ(scope.granted_file(asked), "C:\\Rec\\tone.wav") << asked;
    const HttpResponse answer = machine_file_response(&files, scope, HttpRequest{}, asked);
    EXPECT_EQ(answer.status, 200) << asked;
    EXPECT_EQ(answer.body, "granted") << asked;
  }
  // Both spellings granted are two files, each served as asked.
  ASSERT_TRUE(scope.allow_file("C:\\Rec\\TONE.WAV"));
  EXPECT_EQ(machine_file_response(&files, scope, HttpRequest{}, "C:\\Rec\\TONE.WAV").body, "planted");
  EXPECT_EQ(machine_file_response(&files, scope, HttpRequest{}, "C:\\Rec\\tone.wav").body, "granted");
  EXPECT_FALSE(scope.granted_file("C:\\Rec\\other.wav"));
  kova::testing::remove_tree(drive);
}

class AssetRouteLinks : public kova::testing::SimTest {
 protected:
  void control(const json::Value& request) { control_machine(json::write_compact(request)); }
  HttpResponse get(const std::string& path, std::string_view range = {}) {
    HttpRequest request;
    if (!range.empty()) request.headers.emplace_back("Range", std::string(range));
    return machine_file_response(&platform().files, scope_, request, path);
  }
  FileAssetScope scope_;
};

// Another program of the user turns what the page was granted into a link to a file
// only the system may read, once the page has played it: the route answers an error
// and no byte of it, whole or by range.
TEST_F(AssetRouteLinks, ALinkPutAfterTheGrantServesNothing) {
  const std::string takes = "C:\\Users\\Player\\Music\\Takes";
  const std::string system = "C:\\Windows\\System32\\config";
  const std::string secret = "SYSTEM HIVE";
  kova::testing::write_host_file(system + "\\take.wav", secret);
  kova::testing::write_host_file(system + "\\SAM", secret);
  kova::testing::write_host_file(takes + "\\cloud.wav", "placeholder");
  control(json::Value::object({{"op", "reparse"}, {"path", takes + "\\cloud.wav"}, {"kind", "cloud"}}));
  ASSERT_TRUE(scope_.allow_file(takes + "\\cloud.wav"));
  EXPECT_EQ(get(takes + "\\cloud.wav").body, "placeholder") << "a placeholder redirects nothing";

  const auto host_of = [&](const std::string& path) { return host().host_file(path); };
  const struct {
    const char* planted;
    std::vector<const char*> names;
    std::function<void()> plant;
  } cases[] = {
      {"a symbolic link at the granted name", {"take.wav"},
       [&] {
         std::filesystem::remove(host_of(takes + "\\take.wav"));
         kova::testing::make_host_symlink(host_of(system + "\\take.wav"), host_of(takes + "\\take.wav"));
       }},
      {"a second name of the system's file at the granted name", {"take.wav"},
       [&] {
         std::filesystem::remove(host_of(takes + "\\take.wav"));
         std::filesystem::create_hard_link(host_of(system + "\\take.wav"), host_of(takes + "\\take.wav"));
       }},
      {"a junction in the place of a folder above the granted file", {"take.wav", "SAM"},
       [&] {
         kova::testing::remove_tree(host_of(takes));
         control(json::Value::object({{"op", "reparse"}, {"path", takes}, {"kind", "junction"}, {"target", system}}));
       }},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(host_of(takes + "\\take.wav"));  // the link the last case planted
    kova::testing::write_host_file(takes + "\\take.wav", "granted");
    kova::testing::write_host_file(takes + "\\SAM", "granted");
    for (const char* name : c.names) {
      ASSERT_TRUE(scope_.allow_file(takes + "\\" + name));
      EXPECT_EQ(get(takes + "\\" + name).body, "granted") << c.planted << ": " << name;
    }
    c.plant();
    for (const char* name : c.names)
      for (std::string_view range : {"", "bytes=0-3"}) {
        const HttpResponse answer = get(takes + "\\" + name, range);
        EXPECT_EQ(answer.status, 403) << c.planted << ": " << name << " " << range;
        EXPECT_EQ(answer.body.find("SYSTEM"), std::string::npos) << c.planted << ": " << name << " " << range;
      }
  }
}

// A program of the user swaps the granted file's folder with a link to the system's
// folder (a rename exchange made outside the machine's own calls) just before one step
// of an answer, and swaps them back at a later step or leaves them swapped: the file
// is opened in its held folders and read through that handle, so the answer is the
// granted file's bytes or a refusal, never a byte of the system's file.
TEST_F(AssetRouteLinks, AFolderSwappedForALinkDuringAnAnswerServesNothingThroughIt) {
  const std::string takes = "C:\\Users\\Player\\Music\\Takes";
  const std::string system = "C:\\Windows\\System32\\config";
  kova::testing::write_host_file(system + "\\take.wav", "SYSTEM HIVE");
  kova::testing::write_host_file(takes + "\\take.wav", "granted");
  ASSERT_TRUE(scope_.allow_file(takes + "\\take.wav"));
  const std::string sub = host().host_file(takes);
  const std::string swap = host().host_file("C:\\Users\\Player\\Music\\Swap");
  kova::testing::make_host_symlink(host().host_file(system), swap);
  const auto exchange = [&] { ASSERT_EQ(::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0); };
  const struct {
    const char* step;
    const char* before;
    const char* back_before;  // none: it stays swapped
    int status;  // 206: the range asked, of the granted file
  } steps[] = {
      {"the walk down the file's folders", "NtOpenFile", nullptr, 403},
      {"the file's open, swapped back at its check", "NtCreateFile", "GetFinalPathNameByHandleW", 206},
      {"the file's open, left swapped", "NtCreateFile", nullptr, 403},
      {"the read", "SetFilePointerEx", nullptr, 206},
  };
  for (const auto& s : steps) {
    bool swapped = false;
    faults().act_before(s.before, [&] {
      swapped = true;
      exchange();
      if (s.back_before) faults().act_before(s.back_before, exchange);
    });
    const HttpResponse answer = get(takes + "\\take.wav", "bytes=0-6");
    faults().clear();
    if (std::filesystem::is_symlink(sub)) exchange();
    EXPECT_TRUE(swapped) << s.step;
    EXPECT_EQ(answer.status, s.status) << s.step << ": " << answer.body;
    EXPECT_EQ(answer.body.find("SYSTEM"), std::string::npos) << s.step;
    if (s.status == 206) {
      EXPECT_EQ(answer.body, "granted") << s.step;
    }
  }
}

TEST(FileAssetScope, ARefusingWebViewGrantsNothingButStillForbids) {
  FileAssetScope scope;
  ASSERT_TRUE(scope.allow_file("C:\\Rec\\a.wav"));
  scope.refuse_grants("scope is locked");
  const auto refused = scope.allow_file("C:\\Rec\\b.wav");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "scope is locked");
  EXPECT_FALSE(scope.allows("C:\\Rec\\b.wav"));
  ASSERT_TRUE(scope.forbid_file("C:\\Rec\\a.wav"));
  EXPECT_FALSE(scope.allows("C:\\Rec\\a.wav"));
  scope.refuse_grants(std::nullopt);
  ASSERT_TRUE(scope.allow_file("C:\\Rec\\b.wav"));
  EXPECT_TRUE(scope.allows("C:\\Rec\\b.wav"));
}

TEST(ByteRange, ReadsOneRangeAgainstTheFileSize) {
  struct Case {
    std::string_view header;
    std::uint64_t size;
    RangeAsk ask;
    ByteRange range;
  };
  const Case cases[] = {
      {"", 100, RangeAsk::None, {}},
      {"bytes=0-", 100, RangeAsk::Satisfiable, {0, 100}},
      {"bytes=10-19", 100, RangeAsk::Satisfiable, {10, 10}},
      {"bytes=90-500", 100, RangeAsk::Satisfiable, {90, 10}},
      {"bytes=-30", 100, RangeAsk::Satisfiable, {70, 30}},
      {"bytes=-300", 100, RangeAsk::Satisfiable, {0, 100}},
      {"bytes=100-", 100, RangeAsk::Unsatisfiable, {}},
      {"bytes=-0", 100, RangeAsk::Unsatisfiable, {}},
      {"bytes=0-", 0, RangeAsk::Unsatisfiable, {}},
      {"bytes=5-4", 100, RangeAsk::None, {}},
      {"bytes=0-1,5-6", 100, RangeAsk::None, {}},
      {"items=0-1", 100, RangeAsk::None, {}},
      {"bytes=a-", 100, RangeAsk::None, {}},
      // A slice is at most the bound; the element asks again for the rest.
      {"bytes=0-", 1'000'000, RangeAsk::Satisfiable, {0, 4096}},
  };
  for (const Case& c : cases) {
    const RangeAnswer answer = read_byte_range(c.header, c.size, 4096);
    EXPECT_EQ(answer.ask, c.ask) << c.header;
    if (c.ask == RangeAsk::Satisfiable) {
      EXPECT_EQ(answer.range, c.range) << c.header;
    }
  }
}

}  // namespace
}  // namespace kova::platform::shell
