/*
 * Keeps keyed rows in one SQLite database that several processes open at once. Opening checks the
 * format number in the file and, on a fresh store, writes the schema and seed rows in one
 * transaction. Writers queue on a file lock before they start a SQLite transaction, and a change
 * count moves around each write so that readers can often skip asking the database.
 * StoreTransaction pairs every begin with a commit or a rollback, and both of those give the turn
 * back.
 */
#include "platform/sim/machine/machine_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kova::platform::sim {
namespace {

constexpr int kStoreFormat = 1;
// A change holds the store for microseconds; a writer waits this long for the others
// before the store counts as broken.
constexpr int kBusyTimeoutMs = 30'000;

// The primary key serves rows_of, and the index on version serves rows_after and latest_version,
// so neither of those has to scan the JSON.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS machine_rows ("
    " area TEXT NOT NULL, key TEXT NOT NULL, json TEXT, version INTEGER NOT NULL,"
    " PRIMARY KEY (area, key)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS machine_rows_by_version ON machine_rows (version);";

// A NULL column becomes an empty string, so a caller that must tell the two apart checks the
// column type first. The byte count is asked for after the text, and it keeps text with embedded
// zero bytes whole.
std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

}  // namespace

// The message is the connection's most recent one, so build the error before another SQLite call
// on db_ can replace it.
Error MachineStore::failure(std::string_view step) const {
  return Error{"模拟机器存储失败 (" + std::string(step) + "): " + sqlite3_errmsg(db_)};
}

Result<void> MachineStore::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(failure(sql));
  return {};
}

// Compiles on first use and keeps the statement in `slot`. Later calls ignore `sql`, so a slot
// must always be used with the same text.
Result<sqlite3_stmt*> MachineStore::prepared(sqlite3_stmt*& slot, const char* sql) {
  if (!slot && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
    return fail(failure(sql));
  // SQLite refuses to bind on a statement that is still stepping, and a reset alone keeps the old
  // bindings, so both calls are needed. This also recovers a statement that an earlier error
  // return left half read.
  sqlite3_reset(slot);
  sqlite3_clear_bindings(slot);
  return slot;
}

Result<std::unique_ptr<MachineStore>> MachineStore::open(
    const std::string& path, const std::function<Result<std::vector<StoredRow>>()>& seed) {
  sqlite3* db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  // Owned before the result is checked: SQLite normally hands back a handle even when opening
  // fails, and it carries the error text and still has to be closed.
  std::unique_ptr<MachineStore> store(new MachineStore(db));
  if (opened != SQLITE_OK) return fail(store->failure("open " + path));
  // Readable by this user alone; SQLite gives its journal files the store's mode. By
  // name, not through a descriptor of our own: closing one would drop SQLite's locks.
  (void)::chmod(path.c_str(), S_IRUSR | S_IWUSR);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The lock sits on a file beside the database, apart from SQLite's own locks. The same
  // descriptor also backs the change count.
  store->turn_fd_ = ::open((path + ".turn").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (store->turn_fd_ < 0) return fail("模拟机器存储失败 (open " + path + ".turn): " + std::strerror(errno));
  auto count = StoreChangeCount::map(store->turn_fd_, path + ".turn");
  if (!count) return fail(count.error());
  store->change_count_ = std::move(*count);
  // Committed changes reach the write-ahead log before the writer goes on, so a killed
  // process loses none; only a power cut could take the last ones.
  if (auto done = store->exec("PRAGMA synchronous=NORMAL"); !done) return fail(done.error());

  auto format = [&]() -> Result<int> {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
      return fail(store->failure("user_version"));
    const int step = sqlite3_step(statement);
    // -1 marks a failed read, since 0 is a real answer: a store not seeded yet.
    const int value = step == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    if (value < 0) return fail(store->failure("user_version"));
    return value;
  };
  auto found = format();
  if (!found) return fail(found.error());
  if (*found == kStoreFormat) return store;
  if (*found > kStoreFormat) return fail("模拟机器存储格式 " + std::to_string(*found) + " 不受支持: " + path);

  // A fresh store. Its rows are made before anything is written, so a seed that fails
  // leaves the file empty, as fresh as it was. The log mode is kept in the database
  // file; every later open finds it.
  auto rows = seed();
  if (!rows) return fail(rows.error());
  if (auto done = store->switch_to_write_ahead_log(); !done) return fail(done.error());
  // The log mode had to be switched before this, because SQLite cannot enter WAL inside a
  // transaction. The turn was free in between, so another process may have seeded meanwhile.
  auto seeding = StoreTransaction::begin(*store, StoreTransaction::Kind::write);
  if (!seeding) return fail(seeding.error());
  // Asked again now that no other writer can get in. If two processes both read 0 and the first
  // commits format 1, the second finds 1 here, drops its own rows and commits an empty
  // transaction.
  found = format();
  if (!found) return fail(found.error());
  if (*found == kStoreFormat) {
    if (auto done = seeding->commit(); !done) return fail(done.error());
    return store;
  }
  if (auto done = store->exec(kSchema); !done) return fail(done.error());
  for (const StoredRow& row : *rows)
    if (auto done = store->write(row); !done) return fail(done.error());
  // Part of the same transaction as the rows, so a process killed before the commit leaves 0 and
  // the next open seeds afresh.
  if (auto done = store->exec("PRAGMA user_version=1"); !done) return fail(done.error());
  if (auto done = seeding->commit(); !done) return fail(done.error());
  return store;
}

Result<void> MachineStore::take_turn() {
  // A signal can interrupt the wait without granting the lock, so EINTR tries again; any other
  // error ends it.
  while (flock(turn_fd_, LOCK_EX) != 0)
    if (errno != EINTR) return fail(std::string("模拟机器存储失败 (turn): ") + std::strerror(errno));
  return {};
}

// Must not be called during a write: the unlock at its end would give away the turn that the write
// holds.
Result<void> MachineStore::switch_to_write_ahead_log() {
  // In the writers' turn: a process that starts while another seeds the store waits
  // here instead of meeting its transaction, which SQLite answers "locked" at once.
  if (auto taken = take_turn(); !taken) return taken;
  sqlite3_stmt* statement = nullptr;
  bool already = false;
  if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW)
    already = column_text(statement, 0) == "wal";
  // Finalized before the switch, because SQLite will not change to WAL while another statement on
  // the connection is active.
  sqlite3_finalize(statement);
  auto done = already ? Result<void>{} : exec("PRAGMA journal_mode=WAL");
  flock(turn_fd_, LOCK_UN);
  return done;
}

// Statements go first, since sqlite3_close refuses a connection that still has some. Unused slots
// are null, which finalize accepts, so a store whose open failed halfway is torn down the same
// way.
MachineStore::~MachineStore() {
  for (sqlite3_stmt* s :
       {data_version_statement_, rows_of_statement_, rows_after_statement_, latest_statement_, write_statement_})
    sqlite3_finalize(s);
  sqlite3_close(db_);
  if (turn_fd_ >= 0) ::close(turn_fd_);
}

Result<bool> MachineStore::changed_elsewhere() {
  const std::uint64_t count = change_count_.now();
  // With 6 remembered and 6 read, nothing was written and the database is not asked. An odd count
  // means a write is under way, so it never takes this shortcut.
  if (count % 2 == 0 && count_seen_ == count) return false;
  auto statement = prepared(data_version_statement_, "PRAGMA data_version");
  if (!statement) return fail(statement.error());
  if (sqlite3_step(*statement) != SQLITE_ROW) return fail(failure("data_version"));
  const std::int64_t now = sqlite3_column_int64(*statement, 0);
  sqlite3_reset(*statement);
  // data_version moves when another connection commits, not for commits made here, so this store's
  // own writes do not count as changes.
  const bool changed = !data_version_ || *data_version_ != now;
  data_version_ = now;
  // Only a count no writer moved during the question vouches for the answer.
  if (count % 2 == 0 && change_count_.now() == count) count_seen_ = count;
  else count_seen_.reset();
  return changed;
}

Result<void> MachineStore::begin_read() { return exec("BEGIN"); }
// Turn first, then the count, then the transaction. IMMEDIATE takes SQLite's write lock at the
// start, not at the first write statement. If it fails, the turn is handed back here, as no
// StoreTransaction will exist to do it.
Result<void> MachineStore::begin_write() {
  if (auto taken = take_turn(); !taken) return taken;
  writing_ = true;
  change_count_.change_begins();
  auto begun = exec("BEGIN IMMEDIATE");
  if (!begun) end_turn();
  return begun;
}

// Does nothing after a read, which lets commit and rollback serve both kinds. The count is closed
// before the unlock, so the next writer's change cannot overlap this one.
void MachineStore::end_turn() {
  if (!writing_) return;
  writing_ = false;
  change_count_.change_ends();
  flock(turn_fd_, LOCK_UN);
}

// The count settles only after COMMIT has run, so a reader that sees the new even number also
// finds the committed rows.
Result<void> MachineStore::commit() {
  auto done = exec("COMMIT");
  end_turn();
  return done;
}

void MachineStore::rollback() {
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  end_turn();
}

Result<std::vector<StoredRow>> MachineStore::collect(sqlite3_stmt* statement) {
  std::vector<StoredRow> rows;
  for (;;) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(failure("read"));
    StoredRow row;
    row.area = column_text(statement, 0);
    row.key = column_text(statement, 1);
    // A NULL stays an empty optional, which keeps a removed key distinct from one whose JSON is an
    // empty string.
    if (sqlite3_column_type(statement, 2) != SQLITE_NULL) row.json = column_text(statement, 2);
    row.version = sqlite3_column_int64(statement, 3);
    rows.push_back(std::move(row));
  }
  sqlite3_reset(statement);
  return rows;
}

// The views returned point into the caller's `areas`, not into the local `present`, so they last
// as long as the caller's text does.
Result<std::vector<std::string_view>> MachineStore::missing_of(const std::vector<std::string_view>& areas) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT DISTINCT area FROM machine_rows", -1, &statement, nullptr) != SQLITE_OK)
    return fail(failure("areas"));
  std::vector<std::string> present;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) present.push_back(column_text(statement, 0));
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE) return fail(failure("areas"));
  std::vector<std::string_view> missing;
  for (std::string_view area : areas)
    if (std::find(present.begin(), present.end(), area) == present.end()) missing.push_back(area);
  return missing;
}

Result<void> MachineStore::add_missing_areas(const std::vector<std::string_view>& areas,
                                             const std::function<Result<std::vector<StoredRow>>()>& seed) {
  // A first look without the turn, so the usual case of nothing missing never waits for writers.
  auto missing = missing_of(areas);
  if (!missing) return fail(missing.error());
  if (missing->empty()) return {};
  auto adding = StoreTransaction::begin(*this, StoreTransaction::Kind::write);
  if (!adding) return fail(adding.error());
  missing = missing_of(areas);  // another process may have added them while this one waited
  if (!missing) return fail(missing.error());
  if (missing->empty()) return adding->commit();
  // Runs inside the write transaction, unlike in open(): other writers wait for it, and it must
  // not begin a transaction on this store. An error return from here on rolls back through
  // `adding`.
  auto rows = seed();
  if (!rows) return fail(rows.error());
  auto latest = latest_version();
  if (!latest) return fail(latest.error());
  // A later version than any, so processes that read the store already take them in.
  for (StoredRow& row : *rows) {
    // The seed may return rows for areas already present; those are skipped so that stored state
    // is not overwritten.
    if (std::find(missing->begin(), missing->end(), row.area) == missing->end()) continue;
    // All added rows share one version. If the latest is 41 they get 42, and a process that has
    // read up to 41 receives them from rows_after(41).
    row.version = *latest + 1;
    if (auto done = write(row); !done) return fail(done.error());
  }
  return adding->commit();
}

Result<std::vector<StoredRow>> MachineStore::rows_of(std::string_view area) {
  auto statement = prepared(rows_of_statement_,
                            "SELECT area, key, json, version FROM machine_rows WHERE area = ?1 ORDER BY key");
  if (!statement) return fail(statement.error());
  sqlite3_bind_text(*statement, 1, area.data(), static_cast<int>(area.size()), SQLITE_TRANSIENT);
  return collect(*statement);
}

// Strictly later than `version`, oldest change first. Removed keys are included as rows without
// JSON, which is how a reader learns of a removal.
Result<std::vector<StoredRow>> MachineStore::rows_after(std::int64_t version) {
  auto statement = prepared(rows_after_statement_,
                            "SELECT area, key, json, version FROM machine_rows WHERE version > ?1 ORDER BY version");
  if (!statement) return fail(statement.error());
  sqlite3_bind_int64(*statement, 1, version);
  return collect(*statement);
}

// An empty table gives 0 through coalesce. To derive the next version from this, call it within a
// write transaction, or another writer may pick the same number.
Result<std::int64_t> MachineStore::latest_version() {
  auto statement = prepared(latest_statement_, "SELECT coalesce(max(version), 0) FROM machine_rows");
  if (!statement) return fail(statement.error());
  if (sqlite3_step(*statement) != SQLITE_ROW) return fail(failure("latest version"));
  const std::int64_t version = sqlite3_column_int64(*statement, 0);
  sqlite3_reset(*statement);
  return version;
}

// Inserts the row or replaces the one with the same area and key. The version is stored as given;
// choosing it is the caller's part.
Result<void> MachineStore::write(const StoredRow& row) {
  auto statement = prepared(write_statement_,
                            "INSERT INTO machine_rows (area, key, json, version) VALUES (?1, ?2, ?3, ?4) "
                            "ON CONFLICT (area, key) DO UPDATE SET json = excluded.json, version = excluded.version");
  if (!statement) return fail(statement.error());
  // SQLITE_STATIC makes SQLite read the row's own memory without a copy. That holds because the
  // bindings are cleared before this method returns.
  sqlite3_bind_text(*statement, 1, row.area.data(), static_cast<int>(row.area.size()), SQLITE_STATIC);
  sqlite3_bind_text(*statement, 2, row.key.data(), static_cast<int>(row.key.size()), SQLITE_STATIC);
  if (row.json) sqlite3_bind_text(*statement, 3, row.json->data(), static_cast<int>(row.json->size()), SQLITE_STATIC);
  else sqlite3_bind_null(*statement, 3);
  sqlite3_bind_int64(*statement, 4, row.version);
  const int step = sqlite3_step(*statement);
  sqlite3_reset(*statement);
  sqlite3_clear_bindings(*statement);
  if (step != SQLITE_DONE) return fail(failure("write " + row.area));
  return {};
}

// A sound store yields the single line "ok"; otherwise each problem found is a line of its own.
Result<std::string> MachineStore::check_integrity() {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &statement, nullptr) != SQLITE_OK)
    return fail(failure("integrity_check"));
  std::string out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (!out.empty()) out += "\n";
    out += column_text(statement, 0);
  }
  sqlite3_finalize(statement);
  return out;
}

// The transaction keeps a plain pointer, so the store must outlive it. Moving it into the Result
// empties the source, so only the final holder rolls back.
Result<StoreTransaction> StoreTransaction::begin(MachineStore& store, Kind kind) {
  auto begun = kind == Kind::read ? store.begin_read() : store.begin_write();
  if (!begun) return fail(begun.error());
  return StoreTransaction(store);
}

}  // namespace kova::platform::sim
