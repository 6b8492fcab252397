// Opens of a picked path on the simulated machine: a link anywhere on the way, put
// there by another program after the pick, refuses the open; an open handle is held
// to the path it was asked for; and the entry itself, opened for appending without
// following it, tells a link or a file of several names apart from a plain file.
#include "platform/picked_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "json/json.h"
#include "support/sim_test.h"

namespace kova::platform {
namespace {

// A Windows-style path on the simulated machine. Tests pass such paths to `files()` as they stand,
// and go through `host().host_file()` where `std::filesystem` or the symlink helper needs the real
// file behind them.
constexpr const char* kDocs = "C:\\Users\\Player\\Documents";

class PickedFileTest : public testing::SimTest {
 protected:
  // Sends one JSON request to the simulated machine. The tests use its "reparse" operation to turn
  // an existing file into a cloud placeholder or to put a junction in place.
  void control(const json::Value& request) { control_machine(json::write_compact(request)); }
  static std::string in_docs(const std::string& name) { return std::string(kDocs) + "\\" + name; }
  FileSystem& files() { return platform().files; }
};

// The comparison works on the text alone: a `\\?\` prefix, letter case, slash direction, a
// trailing separator and a `.` level make no difference. A `..` is not folded away, so
// `x\..\a.txt` differs from `a.txt`; if `x` were a link, the two could name different files.
// `C:Users` without a slash depends on the drive's current folder, so it never equals `C:\Users`.
TEST(SameEntryPath, FollowsWindowsRules) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"\\\\?\\C:\\Users\\Player\\a.txt", "C:\\Users\\Player\\a.txt", true},
      {"\\\\?\\C:\\Users\\Player\\a.txt", "c:/users/PLAYER/A.TXT", true},
      {"C:\\Users\\Player\\", "C:\\Users\\Player", true},
      {"C:\\Users\\Player\\.\\a.txt", "C:\\Users\\Player\\a.txt", true},
      {"\\\\?\\C:\\Users\\Player\\a.txt", "D:\\Users\\Player\\a.txt", false},
      {"\\\\?\\C:\\Users\\Player\\a.txt", "C:\\Users\\Player\\b.txt", false},
      {"\\\\?\\C:\\Windows\\System32\\a.txt", "C:\\Users\\Player\\Sub\\a.txt", false},
      {"C:\\Users\\Player\\a.txt", "C:\\Users\\Player\\x\\..\\a.txt", false},
      {"C:\\Users\\Player\\a.txt", "C:Users\\Player\\a.txt", false},
      {"\\\\server\\share\\a.txt", "C:\\server\\share\\a.txt", false},
      {"/work/a.txt", "/work/a.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_entry_path(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Which reparse points lead to another entry, by the tags Windows gives them.
TEST(ReparseTags, OnlyANameSurrogateOrAnUnreadTagLeadsElsewhere) {
  // Windows marks a name surrogate with bit 0x20000000 of the tag: 0xA0000099 has it and leads
  // elsewhere, while 0x9000701A and 0x80000013 lack it and do not. A tag of 0 counts as elsewhere
  // only when the reparse attribute is set, so an unread tag is refused, not let through. The
  // directory attribute changes nothing.
  const struct {
    const char* what;
    std::uint32_t attributes;
    std::uint32_t tag;
    bool elsewhere;
  } cases[] = {
      {"plain file", kAttributeNormal, 0, false},
      {"symbolic link", kAttributeReparsePoint, kReparseTagSymlink, true},
      {"junction or mount point", kAttributeReparsePoint | kAttributeDirectory, kReparseTagMountPoint, true},
      {"another name surrogate", kAttributeReparsePoint, 0xA0000099, true},
      {"tag not read", kAttributeReparsePoint, 0, true},
      {"cloud placeholder", kAttributeReparsePoint, kReparseTagCloud, false},
      {"cloud folder placeholder", kAttributeReparsePoint | kAttributeDirectory, 0x9000701A, false},
      {"deduplicated file", kAttributeReparsePoint, 0x80000013, false},
      {"compressed system file", kAttributeReparsePoint, 0x80000017, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ((FileAttributes{c.attributes, c.tag}.names_another_entry()), c.elsewhere) << c.what;
}

TEST_F(PickedFileTest, AHeldPickedFileIsThePickedFileOrNothing) {
  testing::write_host_file(in_docs("Sub\\take.wav"), "take");
  testing::write_host_file(in_docs("cloud.wav"), "placeholder");
  testing::write_host_file("C:\\Windows\\System32\\config.wav", "system");
  control(json::Value::object({{"op", "reparse"}, {"path", in_docs("cloud.wav")}, {"kind", "cloud"}}));
  // Unlike the cloud request, this one names a path where nothing was written before, and a target
  // outside the documents folder.
  control(json::Value::object({{"op", "reparse"},
                               {"path", in_docs("Linked")},
                               {"kind", "junction"},
                               {"target", "C:\\Windows\\System32"}}));
  testing::make_host_symlink(host().host_file("C:\\Windows\\System32\\config.wav"),
                             host().host_file(in_docs("link.wav")));
  // The target comes first and the new name second. The new entry is no reparse point, so only its
  // count of names can give it away.
  std::filesystem::create_hard_link(host().host_file("C:\\Windows\\System32\\config.wav"),
                                    host().host_file(in_docs("second.wav")));

  // A placeholder of a cloud-synced folder redirects nothing: it is the picked file.
  for (const char* plain : {"Sub\\take.wav", "cloud.wav"}) {
    auto held = hold_picked_file(files(), in_docs(plain));
    ASSERT_TRUE(held) << plain << ": " << held.error().message;
    EXPECT_TRUE(held->handle().valid());
  }
  // One case for each way to be redirected: a junction at a folder level, a symbolic link as the
  // last entry, and a second name of a file elsewhere.
  for (const char* linked : {"Linked\\config.wav", "link.wav", "second.wav"}) {
    auto refused = hold_picked_file(files(), in_docs(linked));
    ASSERT_FALSE(refused) << linked;
    EXPECT_EQ(refused.error().message, kPickedPathLinked) << linked;
  }
  EXPECT_FALSE(hold_picked_file(files(), in_docs("missing.wav")));

  EXPECT_TRUE(refuse_linked_levels(files(), in_docs("Sub")));
  // A level that does not exist redirects nothing, so a missing tail passes. Two lines on, the
  // same tail behind `Linked` is refused, because the link is met before the missing part.
  EXPECT_TRUE(refuse_linked_levels(files(), in_docs("Gone\\deeper")));
  EXPECT_EQ(refuse_linked_levels(files(), in_docs("Linked")).error().message, kPickedPathLinked);
  EXPECT_EQ(refuse_linked_levels(files(), in_docs("Linked\\Gone\\deeper")).error().message, kPickedPathLinked);
}

TEST_F(PickedFileTest, AnOpenHandleIsHeldToThePathItWasAskedFor) {
  testing::write_host_file(in_docs("a.txt"), "a");
  testing::write_host_file(in_docs("b.txt"), "b");
  auto file = files().open_read_shared(in_docs("a.txt"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(check_handle_at(files(), *file, in_docs("a.txt")));
  EXPECT_TRUE(check_handle_at(files(), *file, "c:/users/player/documents/A.TXT"));
  // `b.txt` exists, so its refusal comes from the handle's own path and not from a missing file.
  // The `..` spelling is refused although it would reduce to `a.txt`, as in `same_entry_path`. The
  // last element is spelled as a `std::string` because a braced list in a range-for needs a single
  // type.
  for (const std::string& other : {in_docs("b.txt"), in_docs("Sub\\..\\a.txt"), std::string("D:\\a.txt")}) {
    auto refused = check_handle_at(files(), *file, other);
    ASSERT_FALSE(refused) << other;
    EXPECT_EQ(refused.error().message, kPickedPathElsewhere) << other;
  }
  ASSERT_TRUE(files().close(*file));
}

// What the start-up log relies on: the entry opened as itself says what it is.
TEST_F(PickedFileTest, TheEntryOpenedForAppendingTellsALinkOrASecondName) {
  testing::write_host_file(in_docs("plain.log"), "");
  testing::write_host_file(in_docs("other.log"), "");
  testing::write_host_file(in_docs("cloud.log"), "");
  std::filesystem::create_hard_link(host().host_file(in_docs("other.log")), host().host_file(in_docs("second.log")));
  testing::make_host_symlink(host().host_file(in_docs("other.log")), host().host_file(in_docs("link.log")));
  control(json::Value::object({{"op", "reparse"}, {"path", in_docs("cloud.log")}, {"kind", "cloud"}}));
  // `new.log` is not written beforehand, so its row shows that the open creates a missing file.
  // `link.log` reports one name while its target `other.log` has two, which shows that the handle
  // is on the link itself. `cloud.log` also reports a reparse point, so this flag alone does not
  // separate a placeholder from a link.
  const struct {
    const char* name;
    bool reparse_point;
    std::uint32_t links;
  } cases[] = {
      {"plain.log", false, 1}, {"new.log", false, 1}, {"second.log", false, 2}, {"link.log", true, 1},
      {"cloud.log", true, 1},
  };
  for (const auto& c : cases) {
    auto file = files().open_append_no_follow(in_docs(c.name));
    ASSERT_TRUE(file) << c.name;
    auto meta = files().handle_metadata(*file);
    ASSERT_TRUE(meta) << c.name;
    EXPECT_EQ(meta->reparse_point, c.reparse_point) << c.name;
    EXPECT_EQ(meta->link_count, c.links) << c.name;
    ASSERT_TRUE(files().close(*file));
  }
  // `other.log` was reached through its second name and named by a link; neither open may have
  // added a byte to it.
  EXPECT_EQ(testing::read_host_file(in_docs("other.log")), "");
}

}  // namespace
}  // namespace kova::platform
