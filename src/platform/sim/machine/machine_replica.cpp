/*
 * Keeps a process's copy of the machine in step with the store's versioned rows. state_ is the
 * working copy, while stored_ and stored_registry_ remember what the store holds, so a change is
 * found by comparing the two. A change, or a read whose copy is not current, opens a transaction,
 * runs catch_up for the areas already loaded and then loads the missing ones; a change goes on to
 * run the caller's function and write_back. Rows from both paths go through take_row, which
 * updates working copy and baseline together. The registry is handled key by key, the other areas
 * as one row each.
 */
#include "platform/sim/machine/machine_replica.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/sim/machine/machine_area_json.h"

namespace kova::platform::sim {
namespace {

std::optional<MachineArea> area_named(std::string_view name) {
  for (MachineArea a : kMachineAreas)
    if (area_name(a) == name) return a;
  return std::nullopt;
}

}  // namespace

// Where each registry key of the state sits, by its row key, for one batch of rows: a
// fresh store's thousands of keys are found without a search of the whole registry
// for each. The first key of a row key counts, as a search from the front finds it.
class MachineReplica::RegistryPositions {
 public:
  explicit RegistryPositions(std::vector<SimRegistryKey>& keys) : keys_(keys) {}

  std::vector<SimRegistryKey>::iterator find(const std::string& row) {
    if (!built_) {
      for (std::size_t i = 0; i < keys_.size(); ++i) positions_.emplace(registry_row_key(keys_[i]), i);
      built_ = true;
    }
    const auto at = positions_.find(row);
    return at == positions_.end() ? keys_.end() : keys_.begin() + static_cast<std::ptrdiff_t>(at->second);
  }
  void appended(const std::string& row) {
    // Before the first build nothing needs noting: find will read the appended key from the vector
    // itself.
    if (built_) positions_.emplace(row, keys_.size() - 1);
  }
  // An erase moves the keys after it: the positions are read again when next asked.
  void erased() {
    positions_.clear();
    built_ = false;
  }

 private:
  std::vector<SimRegistryKey>& keys_;
  std::unordered_map<std::string, std::size_t> positions_;
  bool built_ = false;
};

namespace {

std::vector<StoredRow> encoded_rows(const MachineState& state) {
  std::vector<StoredRow> rows;
  for (MachineArea area : kMachineAreas) {
    if (area == MachineArea::registry) continue;
    rows.push_back({std::string(area_name(area)), "", encode_area(area, state), 1});
  }
  for (const SimRegistryKey& key : state.registry)
    rows.push_back({std::string(area_name(MachineArea::registry)), registry_row_key(key), encode_registry_key(key), 1});
  return rows;
}

bool same_stored_state(const MachineState& a, const MachineState& b) {
  return std::all_of(kMachineAreas.begin(), kMachineAreas.end(),
                     [&](MachineArea area) { return same_area(area, a, b); });
}

}  // namespace

std::vector<StoredRow> rows_of_state(MachineState state) {
  struct Seeded {
    MachineState state;
    std::vector<StoredRow> rows;
  };
  static std::mutex mutex;
  static std::optional<Seeded> last;
  std::lock_guard lock(mutex);
  if (!last || !same_stored_state(last->state, state)) {
    auto rows = encoded_rows(state);
    last = Seeded{std::move(state), std::move(rows)};
  }
  // Copied while the lock is held, so another thread that replaces `last` cannot disturb the
  // caller's rows.
  return last->rows;
}

MachineReplica::MachineReplica(MachineState in_memory) : state_(std::move(in_memory)) {
  loaded_ = MachineAreas::all();
}

MachineReplica::MachineReplica(std::unique_ptr<MachineStore> store) : store_(std::move(store)) {}

// The pointer leads to the replica's own state, so a later read or change alters what it shows.
Result<const MachineState*> MachineReplica::read(MachineAreas areas) {
  if (!store_) return &state_;
  auto changed = store_->changed_elsewhere();
  if (!changed) return fail(changed.error());
  // No transaction is needed when nobody else committed and the asked areas are all loaded.
  if (!*changed && loaded_.covers(areas)) return &state_;
  auto reading = StoreTransaction::begin(*store_, StoreTransaction::Kind::read);
  if (!reading) return fail(reading.error());
  // catch_up goes first because it knows a first read by loaded_ being empty. Both steps share one
  // transaction, so old and newly loaded areas show the same moment.
  if (auto done = catch_up(); !done) return fail(done.error());
  if (auto done = load(areas.without(loaded_)); !done) return fail(done.error());
  if (auto done = reading->commit(); !done) return fail(done.error());
  return &state_;
}

Result<bool> MachineReplica::change(MachineAreas areas, const std::function<void(MachineState&)>& change) {
  if (!store_) {
    change(state_);
    return true;
  }
  auto writing = StoreTransaction::begin(*store_, StoreTransaction::Kind::write);
  if (!writing) return fail(writing.error());
  if (auto done = catch_up(); !done) return fail(done.error());
  if (auto done = load(areas.without(loaded_)); !done) return fail(done.error());
  // Runs inside the write transaction and after the catch-up, so it works on the latest rows
  // rather than on what this process last saw.
  change(state_);
  check_untouched(areas);
  // catch_up has raised seen_version_ to the newest row: with 7 seen, this change's rows carry 8,
  // and replicas that stand at 7 pick them up.
  const std::int64_t version = seen_version_ + 1;
  auto wrote = write_back(areas, version);
  if (!wrote) return fail(wrote.error());
  // A change that changed nothing ends without writing: the transaction is let go.
  if (!*wrote) return false;
  if (auto done = writing->commit(); !done) return fail(done.error());
  seen_version_ = version;
  return true;
}

Result<void> MachineReplica::catch_up() {
  // The first read starts from the store's latest state: every later change is newer.
  if (loaded_.empty()) {
    auto latest = store_->latest_version();
    if (!latest) return fail(latest.error());
    seen_version_ = *latest;
    return {};
  }
  auto rows = store_->rows_after(seen_version_);
  if (!rows) return fail(rows.error());
  RegistryPositions registry(state_.registry);
  for (const StoredRow& row : *rows) {
    // Raised even for rows skipped below: an area not yet loaded is read whole by load, so passing
    // over its rows loses nothing.
    seen_version_ = std::max(seen_version_, row.version);
    const auto area = area_named(row.area);
    if (!area || !loaded_.has(*area)) continue;
    if (auto done = take_row(row, registry); !done) return fail(done.error());
  }
  return {};
}

Result<void> MachineReplica::load(MachineAreas areas) {
  for (MachineArea area : kMachineAreas) {
    if (!areas.has(area)) continue;
    auto rows = store_->rows_of(area_name(area));
    if (!rows) return fail(rows.error());
    RegistryPositions registry(state_.registry);
    for (const StoredRow& row : *rows)
      if (auto done = take_row(row, registry); !done) return fail(done.error());
    // Marked only after all its rows were taken, so an area that failed halfway is loaded again at
    // the next call.
    loaded_ = loaded_ | area;
  }
  return {};
}

Result<void> MachineReplica::take_row(const StoredRow& row, RegistryPositions& registry) {
  const auto area = area_named(row.area);
  if (!area) return {};
  const auto unreadable = [&](const Error& e) {
    return fail("模拟机器存储的 " + row.area + (row.key.empty() ? "" : " " + row.key) + " 无法读取: " + e.message);
  };
  if (*area != MachineArea::registry) {
    // Only registry rows use missing JSON to mean a deletion; for a whole area it changes nothing.
    if (!row.json) return {};
    if (auto done = decode_area(*area, *row.json, state_); !done) return unreadable(done.error());
    // Sets the baseline; without it write_back would take the store's own content for a change and
    // write it again.
    copy_area(*area, state_, stored_);
    return {};
  }
  auto existing = registry.find(row.key);
  if (!row.json) {
    if (existing != state_.registry.end()) {
      state_.registry.erase(existing);
      // Positions go stale with the erase: with keys A, B, C, removing B moves C from index 2 to
      // 1.
      registry.erased();
    }
    stored_registry_.erase(row.key);
    return {};
  }
  auto key = decode_registry_key(*row.json);
  if (!key) return unreadable(key.error());
  if (existing != state_.registry.end()) {
    *existing = *key;
  } else {
    state_.registry.push_back(*key);
    registry.appended(row.key);
  }
  stored_registry_[row.key] = std::move(*key);
  return {};
}

Result<bool> MachineReplica::write_back(MachineAreas areas, std::int64_t version) {
  bool wrote = false;
  for (MachineArea area : kMachineAreas) {
    if (!areas.has(area)) continue;
    if (area == MachineArea::registry) {
      auto keys = write_back_registry(version);
      if (!keys) return fail(keys.error());
      wrote = wrote || *keys;
      continue;
    }
    // Compared by content, so setting a member to the value it already had writes no row.
    if (same_area(area, state_, stored_)) continue;
    if (auto done = store_->write({std::string(area_name(area)), "", encode_area(area, state_), version}); !done)
      return fail(done.error());
    copy_area(area, state_, stored_);
    wrote = true;
  }
  return wrote;
}

Result<bool> MachineReplica::write_back_registry(std::int64_t version) {
  const std::string area(area_name(MachineArea::registry));
  // emplace keeps the first of several keys that share a row key, the same one RegistryPositions
  // finds. The pointers hold because state_.registry is not altered in this function.
  std::map<std::string, const SimRegistryKey*> now;
  for (const SimRegistryKey& key : state_.registry) now.emplace(registry_row_key(key), &key);
  bool wrote = false;
  for (const auto& [row, key] : now) {
    auto stored = stored_registry_.find(row);
    if (stored != stored_registry_.end() && stored->second == *key) continue;
    if (auto done = store_->write({area, row, encode_registry_key(*key), version}); !done) return fail(done.error());
    stored_registry_[row] = *key;
    wrote = true;
  }
  // Row keys in the baseline but gone from the state were deleted. A row without JSON records
  // that, and take_row in other replicas then erases the key.
  for (auto it = stored_registry_.begin(); it != stored_registry_.end();) {
    if (now.contains(it->first)) {
      ++it;
      continue;
    }
    if (auto done = store_->write({area, it->first, std::nullopt, version}); !done) return fail(done.error());
    it = stored_registry_.erase(it);
    wrote = true;
  }
  return wrote;
}

// Compares the undeclared areas with the baseline, in builds without NDEBUG only. An area never
// loaded passes, as both sides still hold the same default state.
void MachineReplica::check_untouched([[maybe_unused]] MachineAreas areas) const {
#ifndef NDEBUG
  // A change that reaches past the areas it named would be lost to the other
  // processes: the simulator's own fault, stopped where it happens.
  for (MachineArea area : kMachineAreas) {
    if (areas.has(area)) continue;
    bool same = true;
    if (area == MachineArea::registry) {
      // The size test catches a removed key, which looking up the remaining keys would not notice.
      same = state_.registry.size() == stored_registry_.size() &&
             std::all_of(state_.registry.begin(), state_.registry.end(), [&](const SimRegistryKey& k) {
               auto stored = stored_registry_.find(registry_row_key(k));
               return stored != stored_registry_.end() && stored->second == k;
             });
    } else {
      same = same_area(area, state_, stored_);
    }
    if (!same) {
      std::fprintf(stderr, "kova: simulated machine change touched the undeclared area %s\n",
                   std::string(area_name(area)).c_str());
      std::abort();
    }
  }
#endif
}

}  // namespace kova::platform::sim
