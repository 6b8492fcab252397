#pragma once
// The machine's store under its root, shared by every process of the machine: one
// SQLite database in WAL mode. A row holds one area's JSON (or one registry key's)
// and the version of the change that last wrote it; a change is one transaction, so
// a process killed at any point leaves it whole or absent.
//
//   machine_rows(area TEXT, key TEXT, json TEXT NULL, version INTEGER,
//                PRIMARY KEY (area, key))
//
// `key` is "" for a whole area and the key's case-folded "ROOT\path" for a registry
// key; `json` is NULL for a registry key that was removed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/sim/machine/store_change_count.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kova::platform::sim {

struct StoredRow {
  std::string area;
  std::string key;
  std::optional<std::string> json;
  std::int64_t version = 0;
};

class MachineStore {
 public:
  // Opens the store at `path`, creating it when missing. A store that holds no machine
  // yet is filled with the rows of `seed()` in the same transaction that finds it
  // empty, so of several processes starting at once on a fresh root exactly one seeds
  // it; a failed seed writes nothing.
  static Result<std::unique_ptr<MachineStore>> open(const std::string& path,
                                                    const std::function<Result<std::vector<StoredRow>>()>& seed);
  ~MachineStore();
  MachineStore(const MachineStore&) = delete;

  // A store an earlier version made lacks the areas it did not know: each of `areas`
  // without a row gets the rows of `seed()` for it, as one change (once, also when
  // several processes open the store at once). Nothing is asked of `seed` otherwise.
  Result<void> add_missing_areas(const std::vector<std::string_view>& areas,
                                 const std::function<Result<std::vector<StoredRow>>()>& seed);
  MachineStore& operator=(const MachineStore&) = delete;

  // Whether another connection committed a change since the last call (the first
  // call answers true). Between changes of the machine it asks the database nothing.
  Result<bool> changed_elsewhere();

  // A read sees one committed state of the whole store; a write waits its turn among
  // the writers of every process and holds them off until it ends.
  Result<void> begin_read();
  Result<void> begin_write();
  Result<void> commit();
  void rollback();

  Result<std::vector<StoredRow>> rows_of(std::string_view area);
  // Rows of every area written by changes after `version`.
  Result<std::vector<StoredRow>> rows_after(std::int64_t version);
  Result<std::int64_t> latest_version();
  Result<void> write(const StoredRow& row);
  // SQLite's own consistency check: "ok" for a sound store.
  Result<std::string> check_integrity();

 private:
  explicit MachineStore(sqlite3* db) : db_(db) {}
  // Waits until no other writer of any process holds the store.
  Result<void> take_turn();
  void end_turn();
  Result<void> switch_to_write_ahead_log();
  Result<void> exec(const char* sql);
  Result<sqlite3_stmt*> prepared(sqlite3_stmt*& slot, const char* sql);
  Result<std::vector<StoredRow>> collect(sqlite3_stmt* statement);
  Result<std::vector<std::string_view>> missing_of(const std::vector<std::string_view>& areas);
  Error failure(std::string_view step) const;

  sqlite3* db_;
  // Writers take turns on a lock the kernel hands to the next waiter at once: SQLite's
  // own wait retries after growing sleeps, and a busy writer would starve the others.
  int turn_fd_ = -1;
  bool writing_ = false;
  StoreChangeCount change_count_;
  // The even change count of the last look that found the database as it is now.
  std::optional<std::uint64_t> count_seen_;
  std::optional<std::int64_t> data_version_;
  sqlite3_stmt* data_version_statement_ = nullptr;
  sqlite3_stmt* rows_of_statement_ = nullptr;
  sqlite3_stmt* rows_after_statement_ = nullptr;
  sqlite3_stmt* latest_statement_ = nullptr;
  sqlite3_stmt* write_statement_ = nullptr;
};

// Begun on construction; rolled back unless committed.
class StoreTransaction {
 public:
  enum class Kind { read, write };
  static Result<StoreTransaction> begin(MachineStore& store, Kind kind);
  StoreTransaction(StoreTransaction&& other) noexcept : store_(other.store_) { other.store_ = nullptr; }
  StoreTransaction(const StoreTransaction&) = delete;
  ~StoreTransaction() {
    if (store_) store_->rollback();
  }
  Result<void> commit() {
    MachineStore* store = store_;
    store_ = nullptr;
    return store->commit();
  }

 private:
  explicit StoreTransaction(MachineStore& store) : store_(&store) {}
  MachineStore* store_;
};

}  // namespace kova::platform::sim
