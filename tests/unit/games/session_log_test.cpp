// The read-only game session log through the governor stand-in: sessions open and
// close with the instances of each tick, carry the policy as it stood at the opening,
// and the next start marks the ones an earlier run left open "interrupted".
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "games/policy/policy_store.h"
#include "games/runtime/session_log.h"
#include "games_fixture.h"
#include "json/json.h"
#include "platform/sim/machine/sim_control.h"
#include "storage/uuid.h"
#include "support/runtime_drive/drive_script.h"

namespace kova::games::runtime {
namespace {

// A FILETIME counts 100-nanosecond units from 1601, and this constant is the count at the start of
// 1970. Subtracting it and dividing by 10,000,000 gives Unix seconds, the unit of the times in the
// session documents.
constexpr std::uint64_t kFiletimeUnixEpoch = 116'444'736'000'000'000ULL;

// Each test sends JSON steps through drive() and then checks two views of the same sessions: the
// answers to the steps and the documents left in the session folder.
class SessionLogTest : public testing::GamesTest {
 protected:
  void SetUp() override {
    // The base set-up runs first. The wall clock then starts at Unix second 1,800,000,000, so
    // expected times can be written as that number plus the seconds the script waits.
    GamesTest::SetUp();
    clock_.set_wall_filetime(kFiletimeUnixEpoch + 1'800'000'000ULL * 10'000'000);
  }
  // The display and process names derive from the id, so "g1" gives "Game g1" and "g1.exe". Tests
  // vary pid and creation time to stand for another run of the same game.
  static json::Value instance(const std::string& id, std::uint32_t pid, std::uint64_t created) {
    return json::Value::object({{"game_id", id},
                                {"creation_time", created},
                                {"pid", pid},
                                {"game_name", "Game " + id},
                                {"process_name", id + ".exe"}});
  }
  // The list holds the instances running at this tick. An empty list means that no game runs,
  // which closes the sessions still open.
  static json::Value tick(std::vector<json::Value> instances) {
    json::Value list = json::Value::array();
    for (auto& one : instances) list.push_back(std::move(one));
    return json::Value::object({{"op", "tick"}, {"targets", json::Value::object()}, {"sessions", std::move(list)}});
  }
  static json::Value recover() { return json::Value::object({{"op", "recover"}}); }
  static json::Value wait(std::uint64_t seconds) { return json::Value::object({{"op", "wait"}, {"seconds", seconds}}); }

  // The answers come back as one array entry per step, waits included, so an answer's index is its
  // step's index. A failed run is recorded and yields an empty array, which is why tests check the
  // size before they index.
  json::Value drive(const json::Value& script) {
    platform::sim::SimControl control(machine(), &faults());
    auto answers = testing::run_drive_script(
        context(), [&control](const std::string& request) { return control.handle(request); }, script);
    EXPECT_TRUE(answers) << answers.error().message;
    return answers ? *answers : json::Value::array();
  }
  std::string folder() { return data_file(std::string(kSessionFolder)); }
  // An unreadable document is recorded as a failure and replaced by a default record, so the
  // caller's comparisons still run.
  SessionRecord document(const std::string& session_id) {
    auto read = json::decode_text<SessionRecord>(testing::read_host_file(folder() + "\\" + session_id + ".json"));
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : SessionRecord{};
  }
  // The ids keep the order of the answer. The answer must hold a "sessions" array, which a tick
  // that reports a write error does not.
  static std::vector<std::string> ids(const json::Value& answer) {
    std::vector<std::string> found;
    for (const auto& session : *answer.find("sessions")->as_array()) found.push_back(*session.find("session_id")->as_string());
    return found;
  }
  std::size_t documents() {
    std::size_t count = 0;
    // The comparison adds 1 for a file whose extension is exactly ".json", so temporary files do
    // not count. The folder must exist, since the iterator throws otherwise.
    for (const auto& entry : std::filesystem::directory_iterator(host().host_file(folder()))) count += entry.path().extension() == ".json";
    return count;
  }
};

TEST_F(SessionLogTest, ARestartedGameIsClosedAndOpenedInOneTick) {
  auto answers = drive(json::Value::array({recover(), tick({instance("g1", 10, 500), instance("g1", 10, 500)}),
                                           wait(7), tick({instance("g1", 10, 500)}), wait(3),
                                           tick({instance("g1", 11, 900)}), tick({})}));
  // The two waits take indexes 2 and 4, which leaves the four ticks at 1, 3, 5 and 6.
  ASSERT_EQ(answers.size(), 7u);
  EXPECT_TRUE(answers.at(0)->find("errors")->find("sessions")->is_null());
  const auto first = ids(*answers.at(1));
  ASSERT_EQ(first.size(), 1u);  // the same instance twice is one session
  EXPECT_TRUE(storage::is_uuid_text(first[0])) << first[0];
  EXPECT_EQ(ids(*answers.at(3)), first);
  const auto second = ids(*answers.at(5));
  ASSERT_EQ(second.size(), 1u);
  // The game id is the same, but pid 10 created at 500 has become pid 11 created at 900. The
  // session follows the process instance, not the game.
  EXPECT_NE(second[0], first[0]);
  EXPECT_TRUE(ids(*answers.at(6)).empty());

  const SessionRecord old = document(first[0]);
  EXPECT_EQ(old.state, "ended");
  EXPECT_EQ(old.started_at, 1'800'000'000u);
  // The waits of 7 and 3 seconds add up to 10. The end is the time of the tick that first misses
  // the instance, and the same tick opens the successor, so both records share the second
  // 1,800,000,010.
  EXPECT_EQ(old.ended_at, 1'800'000'010u);
  EXPECT_EQ(old.pid, 10u);
  EXPECT_EQ(old.game_name, "Game g1");
  EXPECT_EQ(old.writes_performed, 0u);
  const SessionRecord now = document(second[0]);
  EXPECT_EQ(now.started_at, 1'800'000'010u);
  EXPECT_EQ(now.state, "ended");
  // Closing a session updates its document and does not remove it, so both remain.
  EXPECT_EQ(documents(), 2u);
}

TEST_F(SessionLogTest, ThePolicyAsItStoodAtTheOpening) {
  const std::string broken = data_file(std::string(kPolicyFolder)) + "\\g2.json";
  std::filesystem::create_directories(std::filesystem::path(host().host_file(broken)).parent_path());
  // A lone brace is incomplete JSON, so g2 has a policy file that cannot be loaded, while g1 has
  // no file at all. The two cases must give different answers.
  testing::write_host_file(broken, "{");
  auto answers = drive(json::Value::array({recover(), tick({instance("g1", 10, 500), instance("g2", 20, 600)})}));
  ASSERT_EQ(answers.size(), 2u);
  const auto& sessions = *answers.at(1)->find("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 2u);
  // The answer lists the sessions in the order of the tick's instances, so g1 comes first and g2
  // second.
  const json::Value& fresh = sessions[0];  // no policy file: the default policy
  EXPECT_EQ(*fresh.find("game_id")->as_string(), "g1");
  EXPECT_EQ(fresh.find("policy_revision")->as_u64(), 0u);
  EXPECT_EQ(json::write_compact(*fresh.find("policy_enabled")), "true");
  EXPECT_TRUE(fresh.find("policy_error")->is_null());
  const json::Value& unloadable = sessions[1];
  // Revision and enabled are null here and not 0 and true, so a policy that failed to load cannot
  // be mistaken for the default one. The session opens all the same.
  EXPECT_TRUE(unloadable.find("policy_revision")->is_null());
  EXPECT_TRUE(unloadable.find("policy_enabled")->is_null());
  ASSERT_TRUE(unloadable.find("policy_error")->as_string());
  const SessionRecord record = document(*unloadable.find("session_id")->as_string());
  EXPECT_EQ(record.policy_error, *unloadable.find("policy_error")->as_string());
  // "observed" with no end time is how an open session looks on disk. Recovery searches for such
  // documents at the next start.
  EXPECT_EQ(record.state, "observed");
  EXPECT_EQ(record.ended_at, std::nullopt);
}

// One bad document does not cost the log: it stays as it is, its message is
// reported, and every other open session of the earlier run is marked interrupted.
TEST_F(SessionLogTest, TheNextStartMarksOpenSessionsInterruptedAndSkipsBadDocuments) {
  auto first = drive(json::Value::array({recover(), tick({instance("g1", 10, 500)})}));
  // The script ends while g1 is still running, so this document stays without an end time, as
  // after a run that stopped abruptly.
  const std::string open = ids(*first.at(1)).at(0);
  // Copying a real record fills in the required fields. The state stays "observed" although an end
  // time is set, so the check for 5 further down shows that recovery does not stamp a new end on a
  // record that has one.
  SessionRecord finished = document(open);
  finished.session_id = "finished";
  finished.state = "observed";
  finished.ended_at = 5;
  testing::write_host_file(folder() + "\\finished.json", json::to_pretty(finished));
  SessionRecord future = finished;
  // Without an end time this record would count as open, so only its schema version 2 keeps
  // recovery from changing it.
  future.schema_version = 2;
  future.ended_at.reset();
  const std::string future_path = folder() + "\\future.json";
  const std::string broken_path = folder() + "\\broken.json";
  testing::write_host_file(future_path, json::to_pretty(future));
  testing::write_host_file(broken_path, R"({"schema_version":1})");
  // Neither this file nor the temporary one below is valid JSON, yet neither may appear in the
  // message: the extension must be ".json" in lower case, at the end of the name.
  testing::write_host_file(folder() + "\\left.JSON", "{");
  testing::write_host_file(folder() + "\\.x.json.1234.tmp", "{");

  // The clock moves 100 seconds past the opening, so the time of the recovery can be told apart
  // from the start of the session.
  clock_.set_wall_filetime(kFiletimeUnixEpoch + 1'800'000'100ULL * 10'000'000);
  auto second = drive(json::Value::array({recover(), tick({instance("g1", 10, 500)})}));
  ASSERT_EQ(second.size(), 2u);
  const std::string messages = *second.at(0)->find("errors")->find("sessions")->as_string();
  EXPECT_NE(messages.find("不支持的只读会话 schema_version 2: " + future_path), std::string::npos) << messages;
  EXPECT_NE(messages.find("只读会话日志无法解析 " + broken_path + ": missing field `session_id`"), std::string::npos)
      << messages;
  // One separator means exactly two entries, the future and the broken document. An entry for
  // either of the ignored files would add another.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), ';'), 1) << messages;
  const SessionRecord interrupted = document(open);
  EXPECT_EQ(interrupted.state, "interrupted");
  // The end is the time at which recovery ran, since the earlier run wrote none.
  EXPECT_EQ(interrupted.ended_at, 1'800'000'100u);
  EXPECT_EQ(document("finished").ended_at, 5u);
  EXPECT_EQ(testing::read_host_file(broken_path), R"({"schema_version":1})");
  EXPECT_EQ(document("future").state, "observed");
  // The log works: the running game has a new session.
  const auto fresh = ids(*second.at(1));
  ASSERT_EQ(fresh.size(), 1u);
  // Pid and creation time equal those of the interrupted session, but that session is not resumed:
  // the instance gets a new id.
  EXPECT_NE(fresh[0], open);

  // A second start leaves what the first marked as it is.
  drive(json::Value::array({recover()}));
  EXPECT_EQ(document(open).ended_at, 1'800'000'100u);
}

// The message goes out with every status event, whose size has a limit: however many
// documents are damaged, it names the first three and counts the others.
TEST_F(SessionLogTest, TheRecoveryMessageNamesTheFirstDamagedDocumentsAndCountsTheOthers) {
  struct Damaged {
    int documents;
    const char* rest;
  };
  // With three documents named, 4 leave 1 over and 400 leave 397. Exactly 3 leave none, so that
  // message must have no closing count.
  for (const Damaged& c : {Damaged{3, nullptr}, Damaged{4, "另有 1 个"}, Damaged{400, "另有 397 个"}}) {
    SCOPED_TRACE(c.documents);
    // Files of the previous case would be damaged documents too and would spoil the count of this
    // one.
    std::filesystem::remove_all(host().host_file(folder()));
    std::vector<std::string> paths;
    for (int index = 0; index < c.documents; ++index) {
      paths.push_back(folder() + "\\bad-" + std::to_string(index) + ".json");
      testing::write_host_file(paths.back(), "{");
    }
    const std::string messages = *drive(json::Value::array({recover()})).at(0)->find("errors")->find("sessions")->as_string();
    // Whichever three the listing gives first.
    const auto named = std::count_if(paths.begin(), paths.end(),
                                     [&](const std::string& path) { return messages.find(path + ": ") != std::string::npos; });
    // Each path is matched with its ".json: " ending, so bad-1 is not also found inside bad-10.
    EXPECT_EQ(named, 3) << messages;
    if (c.rest) {
      EXPECT_NE(messages.find(c.rest), std::string::npos) << messages;
    }
    // Three named entries need two separators, and the count of the rest adds a third.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), ';'), c.rest ? 3 : 2) << messages;
    EXPECT_LT(messages.size(), 1024u) << messages;
  }
}

TEST_F(SessionLogTest, AClockBefore1970GivesZero) {
  // The clock stands one second before 1970. The difference would be negative, which an unsigned
  // time cannot hold, so both the opening and the closing time become 0.
  clock_.set_wall_filetime(kFiletimeUnixEpoch - 10'000'000);
  auto answers = drive(json::Value::array({recover(), tick({instance("g1", 10, 500)}), tick({})}));
  const SessionRecord record = document(ids(*answers.at(1)).at(0));
  EXPECT_EQ(record.started_at, 0u);
  EXPECT_EQ(record.ended_at, 0u);
}

TEST_F(SessionLogTest, AFailedWriteIsTheTicksErrorAndTheNextTickTriesAgain) {
  // The fault step makes a MoveFileExW call fail with Windows error 5, access denied. It takes
  // index 1, so the failing tick is answer 2 and the retry is answer 3.
  auto answers = drive(json::Value::array(
      {recover(), json::Value::object({{"op", "sim"}, {"request", json::Value::object({{"op", "fault"}, {"spec", "MoveFileExW=5"}})}}),
       tick({instance("g1", 10, 500)}), tick({instance("g1", 10, 500)})}));
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers.at(2)->find("session_error")->as_string()) << json::write_compact(*answers.at(2));
  // A failed tick leaves the field out. An empty array would instead claim that no session is
  // open.
  EXPECT_EQ(answers.at(2)->find("sessions"), nullptr);
  EXPECT_TRUE(answers.at(3)->find("session_error")->is_null());
  EXPECT_EQ(ids(*answers.at(3)).size(), 1u);
  // The retry leaves one document in all, so the failed attempt left no second ".json" file
  // behind.
  EXPECT_EQ(documents(), 1u);
}

TEST_F(SessionLogTest, DocumentReading) {
  // The text leaves out the end time and the policy fields. In the object form these are optional
  // and read as nullopt.
  const char* full = R"({"schema_version":1,"session_id":"s","game_id":"g","game_name":"G","process_name":"g.exe",)"
                     R"("pid":1,"creation_time":2,"started_at":3,"state":"ended","writes_performed":0})";
  auto read = json::decode_text<SessionRecord>(full);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->ended_at, std::nullopt);
  EXPECT_EQ(read->policy_error, std::nullopt);
  // The array form goes by position and needs all 14 values, with null for the absent ones. The
  // next text stops after 11 and is refused, although only nulls are missing.
  auto array = json::decode_text<SessionRecord>(R"([1,"s","g","G","g.exe",1,2,3,null,"ended",0,null,null,null])");
  EXPECT_TRUE(array) << array.error().message;
  EXPECT_FALSE(json::decode_text<SessionRecord>(R"([1,"s","g","G","g.exe",1,2,3,null,"ended",0])"));
  // The seven characters of "pid":1 are swapped for a negative pid, which an unsigned field must
  // refuse and not wrap.
  EXPECT_FALSE(json::decode_text<SessionRecord>(std::string(full).replace(std::string(full).find("\"pid\":1"), 7, "\"pid\":-1")));
}

}  // namespace
}  // namespace kova::games::runtime
