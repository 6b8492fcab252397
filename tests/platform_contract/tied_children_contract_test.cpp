// Which children end with their starter: a starter (this binary as a child, on the
// machine's platform) starts a holder, tied or not, and then quits or is killed. A
// tied holder ends with it, however it ends; an untied one lives on.
//
// The holder keeps a file open without sharing for as long as it lives, writes "pid"
// once it has it, and on finding "go" writes "alive" and ends: so the case tells a
// holder that lived on (it wrote "alive") from one that ended with its starter (its
// file opens again and "alive" never came), each by a condition with a bound.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform_contract/contract_child.h"
#include "platform_contract/contract_machine.h"

namespace kova::contract {

namespace {

using namespace platform;

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr auto kBound = std::chrono::seconds(60);

std::vector<std::string> fields_of(std::string_view mode) {
  std::vector<std::string> fields;
  for (std::size_t start = 0;;) {
    const std::size_t bar = mode.find('|', start);
    fields.emplace_back(mode.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return fields;
    start = bar + 1;
  }
}

bool exists(FileSystem& files, const std::string& path) { return files.read_file(path).has_value(); }

// Real time: the machine's clock of a child may be simulated.
template <class Condition>
bool within_bound(Condition condition) {
  const auto give_up = std::chrono::steady_clock::now() + kBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

int play_holder(Platform& p, const std::string& folder) {
  auto held = p.files.open_file(folder + "\\held", {.write = true}, {}, Disposition::create_always);
  if (!held) return 3;
  if (!p.files.write_whole(folder + "\\pid", std::to_string(p.processes.current_process_id())).has_value()) return 4;
  if (!within_bound([&] { return exists(p.files, folder + "\\go"); })) return 5;
  (void)p.files.write_whole(folder + "\\alive", std::string_view("1"));
  (void)p.files.close(*held);
  return 0;
}

int play_starter(Platform& p, bool tied, bool quits, const std::string& folder) {
  auto self = p.children.current_executable();
  if (!self) return 3;
  ChildRequest holder;
  holder.program = *self;
  holder.args = {"--contract-child", "holder|" + folder};
  holder.tied_to_starter = tied;
  auto started = p.children.start(holder, kCreateNoWindow);
  if (!started) return 4;
  if (!within_bound([&] { return exists(p.files, folder + "\\pid"); })) return 5;
  if (quits) return 0;
  // Waits to be killed.
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 6;
}

}  // namespace

int play_platform_child(std::string_view mode) {
  const auto fields = fields_of(mode);
  auto machine = open_contract_child_machine();
  if (!machine) return 2;
  if (fields.size() == 2 && fields[0] == "holder") return play_holder(machine->platform(), fields[1]);
  if (fields.size() == 4 && fields[0] == "starter")
    return play_starter(machine->platform(), fields[1] == "tied", fields[2] == "quits", fields[3]);
  return 2;
}

namespace {

class TiedChildrenContract : public ContractTest {};

TEST_F(TiedChildrenContract, ATiedChildEndsWithItsStarterHoweverItEndsAndAnUntiedOneLivesOn) {
  struct Case {
    bool tied;
    bool quits;
    bool lives_on;
  };
  const Case cases[] = {
      {true, true, false},
      {true, false, false},
      {false, true, true},
      {false, false, true},
  };
  auto self = platform().children.current_executable();
  ASSERT_TRUE(self);
  FileSystem& files = platform().files;
  int n = 0;
  for (const Case& c : cases) {
    const std::string what = std::string(c.tied ? "tied" : "untied") + (c.quits ? ", the starter quits" : ", the starter is killed");
    SCOPED_TRACE(what);
    const std::string folder = in_scratch("tied-" + std::to_string(n++));
    ASSERT_TRUE(files.create_directory(folder));
    ChildRequest starter;
    starter.program = *self;
    starter.args = {"--contract-child", std::string("starter|") + (c.tied ? "tied" : "untied") + "|" +
                                            (c.quits ? "quits" : "waits") + "|" + folder};
    auto started = platform().children.start(starter, kCreateNoWindow);
    ASSERT_TRUE(started) << started.error().code;
    const bool holding = within_bound([&] { return exists(files, folder + "\\pid"); });
    if (!c.quits) {
      EXPECT_TRUE((*started)->terminate(1));
    }
    ASSERT_TRUE((*started)->wait(std::chrono::minutes(1)));
    EXPECT_EQ((*started)->exit_code().value_or(std::nullopt), std::optional<std::uint32_t>(c.quits ? 0 : 1));
    ASSERT_TRUE(holding) << "the holder never started";
    ASSERT_TRUE(files.write_whole(folder + "\\go", std::string_view("1")));
    bool lived_on = false;
    const bool settled = within_bound([&] {
      if (exists(files, folder + "\\alive")) return lived_on = true;
      auto reopened = files.open_file(folder + "\\held", {.read = true}, {.read = true, .write = true, .remove = true},
                                      Disposition::open_existing);
      if (!reopened) return false;
      (void)files.close(*reopened);
      // It may have written "alive" just before it let the file go.
      lived_on = exists(files, folder + "\\alive");
      return true;
    });
    EXPECT_TRUE(settled) << "the holder neither ended nor answered";
    EXPECT_EQ(lived_on, c.lives_on);
  }
}

}  // namespace
}  // namespace kova::contract
