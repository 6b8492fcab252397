// The updaters' checks give the same verdicts in both builds over the same bytes:
// minisign through libsodium, packages read with libzip, the component switch with
// its journal on each build's own files.
#include <gtest/gtest.h>

#include "json/codec.h"
#include "parity/parity_golden.h"
#include "platform/paths.h"
#include "platform_contract/contract_machine.h"
#include "storage/atomic_writer.h"
#include "storage/base64.h"
#include "storage/sha256.h"
#include "storage/url.h"
#include "support/minisign_signer.h"
#include "support/raw_zip.h"
#include "update/app_update_checks.h"
#include "update/component_folder.h"
#include "update/component_package.h"
#include "update/component_switch.h"
#include "update/component_switch_journal.h"
#include "update/minisign.h"

namespace kova::parity {
namespace {

using platform::paths::join;

// The key comes from a fixed seed text and is made once, on the first call. The golden signature
// and verdicts rest on it, so another seed text means new goldens.
const testing::MinisignSigner& maker() {
  static const auto signer = testing::minisign_signer_from_seed("kova parity: maker key");
  return signer;
}
// A well-formed key from a different seed: it parses like the maker's, so a refusal under it comes
// from the mismatch and not from a malformed key.
const testing::MinisignSigner& stranger() {
  static const auto signer = testing::minisign_signer_from_seed("kova parity: someone else");
  return signer;
}

// The verdict as one line: "accepted" or "refused: <message>".
std::string verdict(const Result<void>& result) {
  // The message is part of the compared text, so rewording an error changes the golden even where
  // the verdict stays the same.
  return result ? std::string("accepted") : "refused: " + result.error().message;
}

TEST(UpdateParity, AMinisignSignatureIsTheSameAndVerifiesOnlyOverItsOwnBytes) {
  const std::string data = "the bytes of a package";
  // The timestamp is a constant, not the clock's, because the whole signature text is compared
  // with the golden.
  const std::string signature = testing::minisign_sign(maker(), data, "timestamp:1750000000\tversion:1.2.3");
  // Ed25519 is deterministic: the same key and bytes sign alike in both builds.
  expect_golden("minisign signature", signature);
  const auto key = update::parse_minisign_public_key(testing::minisign_public_key_file(maker()));
  const auto other_key = update::parse_minisign_public_key(testing::minisign_public_key_file(stranger()));
  const auto parsed = update::parse_minisign_signature(signature);
  // Stops the case here if a parse failed, since all three results are dereferenced below.
  ASSERT_TRUE(key && other_key && parsed);
  EXPECT_TRUE(update::minisign_verifies(*key, *parsed, data));
  // Changes a copy after parsing: the format stays valid, and `parsed` stays intact for the rows
  // that need the true signature.
  auto tampered = *parsed;
  tampered.signature[5] ^= 0x01;
  struct Case {
    const char* name;
    // Key and signature are borrowed from the locals above, which outlive the loop; the data is
    // held by value because one row makes its own string.
    const update::MinisignPublicKey& key;
    const update::MinisignSignature& signature;
    std::string data;
  };
  // Each row departs from the accepted call in one input only. The changed text keeps its 22
  // bytes, with the last one going from "e" to "f", so length cannot explain the refusal.
  for (const Case& c : {Case{"one byte of the data changed", *key, *parsed, "the bytes of a packagf"},
                        Case{"one bit of the signature changed", *key, tampered, data},
                        Case{"another maker's key", *other_key, *parsed, data}})
    EXPECT_FALSE(update::minisign_verifies(c.key, c.signature, c.data)) << c.name;
}

TEST(UpdateParity, AnApplicationPackageIsCheckedAlike) {
  const std::string version = "2.4.0";
  const update::UpdateSourceConfig source{
      *storage::parse_url("https://service.kova.example/updates/app/latest.json"),
      storage::base64_encode(testing::minisign_public_key_file(maker()))};
  // `signed_version` goes only into the signed comment, as both file name and version; the
  // signature file's whole text is then wrapped in base64.
  const auto sign = [](const std::string& bytes, const std::string& signed_version,
                       const testing::MinisignSigner& signer) {
    return storage::base64_encode(testing::minisign_sign(
        signer, bytes, "timestamp:1750000000\tfile:Kova_" + signed_version + "_x64-setup.zip\tversion:" + signed_version));
  };
  // The release itself names 2.4.0 whatever was signed. With "2.3.9" the signature is good over
  // the bytes, but its comment speaks of Kova_2.3.9_x64-setup.zip.
  const auto release = [&](const std::string& bytes, const std::string& signed_version,
                           const testing::MinisignSigner& signer) {
    return update::AppRelease{version, "notes", std::nullopt,
                              "https://service.kova.example/updates/app/Kova_" + version + "_x64-setup.zip",
                              sign(bytes, signed_version, signer)};
  };
  const std::string package = testing::write_raw_zip(
      {{.name = update::app_installer_name(version), .data = "MZ installer " + version, .deflate = true}});
  // This archive gets a signature over its own bytes, which leaves the entry's name as what sets
  // it apart from a good package.
  const std::string wrong_entry =
      testing::write_raw_zip({{.name = "setup.exe", .data = "MZ installer", .deflate = true}});
  std::string changed = package;
  // Flips one bit in the middle and keeps the size; the row using it carries the signature made
  // over the unchanged package.
  changed[changed.size() / 2] ^= 0x20;
  struct Case {
    const char* name;
    std::string bytes;
    update::AppRelease release;
  };
  // The case name is part of the golden's name, so renaming a row also means renaming its golden.
  for (const Case& c : {Case{"signed package", package, release(package, version, maker())},
                        Case{"changed after signing", changed, release(package, version, maker())},
                        Case{"signed by another key", package, release(package, version, stranger())},
                        Case{"signed for another version", package, release(package, "2.3.9", maker())},
                        Case{"another installer inside", wrong_entry, release(wrong_entry, version, maker())}})
    expect_golden(std::string("app package ") + c.name, verdict(update::verify_update_package(c.bytes, c.release, source)));
}

class ComponentParity : public contract::ContractTest {};

// One package goes through the signature check, the archive check, unpacking into staging and the
// switch. Each step uses what the earlier ones left, so their order matters.
TEST_F(ComponentParity, APackageIsCheckedUnpackedAndSwitchedInWithItsJournal) {
  const std::string version = "3.1.0";
  std::vector<testing::RawZipEntry> entries;
  // Built from the updater's own list, so a file newly required there enters this package too.
  // version.txt holds the bare version, 3.1.0; the others hold a text naming themselves.
  for (std::string_view file : update::REQUIRED_COMPONENT_FILES) {
    const std::string name(file);
    entries.push_back({.name = name, .data = name == "version.txt" ? version : "component file " + name,
                       .deflate = true});
  }
  const std::string package = testing::write_raw_zip(entries);
  const update::ComponentUpdateConfig config{
      *storage::parse_url("https://service.kova.example/updates/component/latest.json"),
      *update::parse_minisign_public_key(testing::minisign_public_key_file(maker()))};
  // Digest and signature are both taken over the unchanged package. For the changed copy below
  // neither matches, and the golden fixes which refusal is reported.
  const update::Manifest manifest{
      version, "https://service.kova.example/updates/component/ZoroRarudiVare-" + version + ".zip",
      storage::sha256_upper_hex(package),
      storage::base64_encode(testing::minisign_sign(
          maker(), package, "timestamp:1750000000\tfile:ZoroRarudiVare-" + version + ".zip\tversion:" + version)),
      "notes"};
  expect_golden("component package signed", verdict(update::verify_component_package(package, manifest, config)));
  std::string changed = package;
  changed[changed.size() / 3] ^= 0x01;
  expect_golden("component package changed", verdict(update::verify_component_package(changed, manifest, config)));
  expect_golden("component archive", verdict(update::inspect_component_archive(package, version)));

  platform::FileSystem& files = platform().files;
  // The three folders are siblings, so the switch can rename between them. Only `install` is made
  // by hand: unpacking makes staging, and the switch makes the backup.
  const std::string install = in_scratch("ZoroRarudiVare");
  const std::string staging = in_scratch("ZoroRarudiVare.staging-1-a");
  const std::string backup = in_scratch("ZoroRarudiVare.previous-1-a");
  const std::string journal_path = in_scratch("component-switch.json");
  // An existing 3.0.0 makes this a replacement, not a first install: `had_previous` is then true,
  // and the two versions tell the folders apart afterwards.
  ASSERT_TRUE(files.create_directory(install).has_value());
  ASSERT_TRUE(files.write_whole(join(install, "version.txt"), std::string("3.0.0")).has_value());
  ASSERT_TRUE(update::extract_component_package(files, package, staging));

  storage::AtomicWriter writer(files, platform().directories, platform().random);
  auto hooks = update::journal_hooks(writer, files, journal_path, install, staging, backup);
  // Stays empty if the hook never runs or the journal cannot be read or decoded, so the assertion
  // after the switch catches all three.
  std::optional<update::ComponentSwitchJournal> journal_at_first_rename;
  // Starts as true so that an end hook that is never called fails the case.
  bool journal_left = true;
  // Wraps the real hooks to look at the disk at the moments they run. The lambdas capture locals
  // by reference, so they must not outlive this test.
  const update::SwitchJournalHooks watched{
      [&](bool had_previous) -> Result<void> {
        auto written = hooks.before_first_rename(had_previous);
        // Read after the real hook has written and before this one returns, while the switch is
        // still waiting to rename.
        if (auto text = files.read_file(journal_path)) {
          if (auto decoded = json::decode_text<update::ComponentSwitchJournal>(*text)) journal_at_first_rename = *decoded;
        }
        return written;
      },
      [&](bool restore_pending) {
        // The real hook removes the journal, so looking before it ran would always find the file.
        hooks.after_end(restore_pending);
        journal_left = static_cast<bool>(files.link_metadata(journal_path));
      }};
  auto switched = update::safe_switch_directory(files, update::SwitchTiming{platform().clock}, install, staging,
                                                backup, watched);
  ASSERT_TRUE(switched) << switched.error().error.message;
  ASSERT_TRUE(journal_at_first_rename) << "the journal was on disk before the first rename";
  EXPECT_EQ(journal_at_first_rename->install, install);
  EXPECT_EQ(journal_at_first_rename->staging, staging);
  EXPECT_EQ(journal_at_first_rename->backup, backup);
  EXPECT_TRUE(journal_at_first_rename->had_previous);
  EXPECT_FALSE(journal_left) << "the journal goes when the switch has ended";
  auto installed = files.read_file(join(install, "version.txt"));
  auto previous = files.read_file(join(backup, "version.txt"));
  ASSERT_TRUE(installed && previous);
  // The new version now stands in `install` and the old one in `backup`; the missing staging
  // folder shows that it was moved, not copied.
  EXPECT_EQ(*installed, version);
  EXPECT_EQ(*previous, "3.0.0");
  EXPECT_FALSE(files.link_metadata(staging));
  // Takes whichever file is first in the required list, so reordering that list can change this
  // golden.
  auto unpacked = files.read_file(join(install, std::string(update::REQUIRED_COMPONENT_FILES[0])));
  ASSERT_TRUE(unpacked);
  expect_golden("component unpacked first file", *unpacked);
}

}  // namespace
}  // namespace kova::parity
