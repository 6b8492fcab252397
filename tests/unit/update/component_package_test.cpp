// Package bytes: size, digest and signature; the archive's structure read in memory;
// the extraction into the staging folder and nowhere else.
#include <gtest/gtest.h>

#include <functional>

#include "platform/paths.h"
#include "platform/sim/machine/sim_control.h"
#include "platform/sys_error.h"
#include "support/sim_test.h"
#include "unit/update/component_fixture.h"
#include "update/component_package.h"
#include "update/component_status.h"

namespace kova::update {
namespace {

using namespace testing;
using kova::testing::RawZipEntry;
using kova::testing::unicode_path_field;
using kova::testing::write_raw_zip;

std::string error_of(const Result<void>& result) { return result ? std::string() : result.error().message; }

std::string package_of(const std::vector<RawZipEntry>& extra, const std::string& version_text = "1.4.0\n") {
  auto entries = component_entries(version_text);
  entries.insert(entries.end(), extra.begin(), extra.end());
  return write_raw_zip(entries);
}

TEST(ComponentPackageVerification, SizeDigestAndSignature) {
  const std::string bytes = package_of({});
  const auto config = maker_config();
  const Manifest manifest = signed_manifest(bytes, "1.4.0");
  EXPECT_EQ(error_of(verify_component_package(bytes, manifest, config)), "");

  ComponentPackageLimits limits;
  limits.package_bytes = bytes.size();
  EXPECT_EQ(error_of(verify_component_package(bytes, manifest, config, limits)), "");
  limits.package_bytes = bytes.size() - 1;
  EXPECT_EQ(error_of(verify_component_package(bytes, manifest, config, limits)), "组件更新包超过 256 MiB，已拒绝。");

  Manifest upper = manifest;
  for (char& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of(verify_component_package(bytes, upper, config)), "");
  Manifest lower = manifest;
  for (char& c : lower.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(error_of(verify_component_package(bytes, lower, config)), "");

  const std::string changed = bytes + "x";
  EXPECT_EQ(error_of(verify_component_package(changed, manifest, config)), "组件包 SHA-256 不匹配，旧组件未改变。");

  struct SignatureCase {
    const char* what;
    std::string signature;
  };
  const std::string comment = version_comment("1.4.0");
  for (const SignatureCase& c : std::vector<SignatureCase>{
           {"legacy algorithm, right key", signature_base64(bytes, comment, maker_key(), true)},
           {"another key", signature_base64(bytes, comment, other_key())},
           {"other bytes", signature_base64(changed, comment)},
       }) {
    Manifest signed_otherwise = manifest;
    signed_otherwise.signature = c.signature;
    EXPECT_EQ(error_of(verify_component_package(bytes, signed_otherwise, config)),
              "组件包签名校验失败，旧组件未改变。")
        << c.what;
  }
  // The trusted comment is covered by the global signature.
  Manifest forged = manifest;
  std::string text = kova::testing::minisign_sign(maker_key(), bytes, "version:1.4.0");
  text.replace(text.find("version:1.4.0"), 13, "version:1.4.0\tx");
  forged.signature = storage::base64_encode(text);
  EXPECT_EQ(error_of(verify_component_package(bytes, forged, config)), "组件包签名校验失败，旧组件未改变。");
}

TEST(ComponentArchiveInspection, StructureAndVersionFile) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  std::vector<RawZipEntry> without_version = component_entries("1.4.0");
  without_version.back().name = "Version.txt";
  std::vector<RawZipEntry> index_as_folder = component_entries("1.4.0");
  index_as_folder[7] = RawZipEntry{.name = "Web/index.html/"};
  std::vector<RawZipEntry> upper_index = component_entries("1.4.0");
  upper_index[7].name = "Web/Index.html";
  const std::vector<Case> cases{
      {"a complete package", package_of({}), ""},
      {"not a zip", "PK not really", "组件更新包不是有效 ZIP。"},
      {"Web/Index.html stands for Web/index.html", write_raw_zip(upper_index), ""},
      {"both spellings", package_of({{.name = "web/INDEX.html", .data = "x"}}), "组件包包含重复文件路径。"},
      {"Version.txt only", write_raw_zip(without_version), "缺少组件版本文件。"},
      {"required file only as a folder", write_raw_zip(index_as_folder), "组件更新包缺少必需文件：Web/index.html"},
      {"version with CRLF", package_of({}, " 1.4.0\r\n"), ""},
      {"version with BOM", package_of({}, "\xEF\xBB\xBF" "1.4.0"), "组件内版本与签名版本不一致。"},
      {"another version", package_of({}, "1.4.1"), "组件内版本与签名版本不一致。"},
      {"version not UTF-8", package_of({}, "1.4.0\xff"), "组件版本文件无效。"},
      {"long version file", package_of({}, "1.4.0" + std::string(124, ' ')), "组件版本文件过长。"},
      {"128-byte version file", package_of({}, "1.4.0" + std::string(123, ' ')), ""},
      {"encrypted entry", package_of({{.name = "x", .data = "x", .encrypted = true}}), "读取组件包目录失败。"},
      {"bzip2 entry", package_of({{.name = "x", .data = "x", .method = 12}}), "读取组件包目录失败。"},
      {"Unix symbolic link", package_of({{.name = "link", .data = "C:/", .unix_mode = 0120777}}),
       "组件包包含不安全路径。"},
      {"Unix regular file", package_of({{.name = "plain", .data = "x", .unix_mode = 0100644}}), ""},
      // The ZIP reader hands a NUL over as a blank.
      {"a NUL in a name", package_of({{.name = std::string("evil-nul\0.txt", 13), .data = "x"}}),
       "组件包包含不安全路径。"},
      {"a blank in a name", package_of({{.name = "evil-nul .txt", .data = "x"}}), ""},
      // A Unicode path that is not UTF-8 text names nothing: the header's name counts.
      {"a NUL in a Unicode path",
       package_of({{.name = "plain.txt", .data = "x",
                    .extra = unicode_path_field("plain.txt", std::string("evil\0/../../x", 13))}}),
       ""},
      {"a Unicode path the reader takes",
       package_of({{.name = "plain.txt", .data = "x", .extra = unicode_path_field("plain.txt", "a:b")}}),
       "组件包包含不安全路径。"},
      {"a Unicode path whose check does not hold",
       package_of({{.name = "plain.txt", .data = "x", .extra = unicode_path_field("other.txt", "a:b")}}), ""},
      {"a ZIP64 end record", write_raw_zip(component_entries("1.4.0"), {.zip64_end = true}), ""},
      {"a NUL found through a ZIP64 end record",
       write_raw_zip({RawZipEntry{.name = std::string("a\0b", 3), .data = "x"}}, {.zip64_end = true}),
       "组件包包含不安全路径。"},
      {"one name twice", package_of({{.name = "same.txt", .data = "1"}, {.name = "same.txt", .data = "2"}}),
       "组件包包含重复文件路径。"},
      {"an unsafe name before the second of a pair",
       package_of({{.name = "same.txt", .data = "1"}, {.name = "a:b", .data = "x"}, {.name = "same.txt", .data = "2"}}),
       "组件包包含不安全路径。"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(inspect_component_archive(c.bytes, "1.4.0")), c.expected) << c.what;
}

TEST(ComponentArchiveInspection, EntryAndSizeCaps) {
  std::vector<RawZipEntry> entries = component_entries("1.4.0");
  while (entries.size() < 10'000) entries.push_back({.name = "f/" + std::to_string(entries.size())});
  EXPECT_EQ(error_of(inspect_component_archive(write_raw_zip(entries), "1.4.0")), "");
  entries.push_back({.name = "one-more"});
  EXPECT_EQ(error_of(inspect_component_archive(write_raw_zip(entries), "1.4.0")), "组件文件数量超限。");

  // Declared sizes adding up to exactly the cap pass; one byte more does not.
  const std::string bytes = package_of({});
  std::uint64_t real = 0;
  for (const auto& entry : component_entries("1.4.0\n")) real += entry.data.size();
  const std::uint32_t rest = static_cast<std::uint32_t>(536'870'912 - real);
  EXPECT_EQ(error_of(inspect_component_archive(package_of({{.name = "big", .data = "x", .declared_size = rest}}),
                                               "1.4.0")),
            "");
  EXPECT_EQ(error_of(inspect_component_archive(package_of({{.name = "big", .data = "x", .declared_size = rest + 1}}),
                                               "1.4.0")),
            "组件解包内容超过 512 MiB，已拒绝。");
}

TEST(ComponentEntryNames, PathRules) {
  for (const char* refused : {"a\\b", "/a", "a/../../b", "a/../b", "a//b", "a/./b", "dir. /x", "a:b", "aux.txt",
                              "Com1.log", "lpt9", "C:/x", "a.", "a ", "x\x01y", "x\x7fy", "x\xc2\x85y", "a*b",
                              "a<b", "a>b", "a?b", "a|b", "con", "NUL.tar.gz", ".", "..", ""}) {
    EXPECT_FALSE(is_safe_component_entry_name(refused, false)) << refused;
  }
  for (const char* accepted : {"com0.txt", "console.txt", "a/b/", "Web/index.html", "名字/文件.txt", "a\"b", "lpt10"}) {
    EXPECT_TRUE(is_safe_component_entry_name(accepted, false)) << accepted;
  }
  EXPECT_FALSE(is_safe_component_entry_name("plain", true));
}

class ComponentExtractionTest : public kova::testing::SimTest {
 protected:
  // A change to the machine's volumes, as its outside control makes it.
  void volume(const std::string& request) {
    platform::sim::SimControl sim(machine(), &faults());
    sim.attach_drive(root_);
    const std::string answer = sim.handle(request);
    ASSERT_FALSE(platform::sim::is_control_error(answer)) << answer;
  }
  std::string staging() {
    return *platform().environment.known_folder(platform::KnownFolder::LocalAppData) +
           "\\com.vendrel.brumel\\ZoroRarudiVare.staging-1-00000000-0000-4000-8000-000000000000";
  }
};

TEST_F(ComponentExtractionTest, WritesTheEntriesUnderTheStagingFolder) {
  const std::string folder = staging();
  ASSERT_EQ(error_of(extract_component_package(platform().files, package_of({{.name = "Web/extra/"}}), folder)), "");
  EXPECT_EQ(component_files_intact(platform().files, folder), true);
  EXPECT_EQ(*platform().files.read_file(folder + "\\Web\\index.html"), "placeholder Web/index.html");
  EXPECT_EQ(**read_component_version(platform().files, folder), "1.4.0");
  EXPECT_TRUE(platform().files.metadata(folder + "\\Web\\extra")->is_directory);
}

TEST_F(ComponentExtractionTest, RefusesWhatWouldLeaveTheStagingFolder) {
  const std::string folder = staging();
  const std::string outside = *platform::paths::parent(folder) + "\\escaped.txt";
  for (const char* name : {"../escaped.txt", "..\\escaped.txt"}) {
    EXPECT_EQ(error_of(extract_component_package(platform().files, package_of({{.name = name, .data = "x"}}), folder)),
              "组件 ZIP 包含不安全路径。")
        << name;
    EXPECT_FALSE(platform().files.metadata(outside)) << name;
  }
}

// The extraction judges the whole name too: a NUL the ZIP reader shows as a blank.
TEST_F(ComponentExtractionTest, ANameWithANulIsRefusedAndNothingTakesItsPlace) {
  const std::string folder = staging();
  EXPECT_EQ(error_of(extract_component_package(
                platform().files, package_of({{.name = std::string("evil-nul\0.txt", 13), .data = "x"}}), folder)),
            "组件 ZIP 包含不安全路径。");
  EXPECT_FALSE(platform().files.metadata(folder + "\\evil-nul .txt"));
  EXPECT_FALSE(platform().files.metadata(folder + "\\evil-nul"));
}

// A staging that cannot be written (a full disk) is the staging's failure, not the
// package's: the message carries the words that give "staging_io_failed".
TEST_F(ComponentExtractionTest, AFullDiskWhileUnpackingIsAStagingFailure) {
  struct Case {
    const char* what;
    std::string folder;
    std::function<void()> arm;
  };
  const Case cases[] = {
      {"the volume fills up", "D:\\ZoroRarudiVare.staging-1",
       [&] { volume(R"({"op":"volume","letter":"D","free_bytes":4096})"); }},
      {"the flush finds no room", staging(),
       [&] { faults().fail_next("FlushFileBuffers", platform::win32::kDiskFull); }},
  };
  const std::string full = platform::os_error_text(platform::sys_error(platform::win32::kDiskFull));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arm();
    const std::string message = error_of(extract_component_package(
        platform().files, package_of({{.name = "big.bin", .data = std::string(64 * 1024, 'b')}}), c.folder));
    EXPECT_EQ(message, "写入组件文件失败：" + full);
    EXPECT_EQ(component_error_code(message), "staging_io_failed");
  }
}

TEST_F(ComponentExtractionTest, UnderstatedSizesStopAtTheWrittenCap) {
  ComponentPackageLimits limits;
  limits.unpacked_bytes = 4096;
  const std::string bytes =
      write_raw_zip({{.name = "big.bin", .data = std::string(100'000, 'z'), .deflate = true, .declared_size = 10}});
  EXPECT_EQ(error_of(inspect_component_archive(bytes, "1.4.0", limits)), "组件更新包缺少必需文件：ZoroRarudiVare.exe");
  const std::string folder = staging();
  const std::string message = error_of(extract_component_package(platform().files, bytes, folder, limits));
  EXPECT_EQ(message, "组件解包内容超过 512 MiB，已拒绝。");
  auto written = platform().files.metadata(folder + "\\big.bin");
  ASSERT_TRUE(written);
  EXPECT_LE(written->size, limits.unpacked_bytes + 1);
}

TEST_F(ComponentExtractionTest, AMissingRequiredFileAfterExtractionIsReported) {
  auto entries = component_entries("1.4.0");
  entries.erase(entries.begin());
  EXPECT_EQ(error_of(extract_component_package(platform().files, write_raw_zip(entries), staging())),
            "解包后组件文件清单不完整。");
}

}  // namespace
}  // namespace kova::update
