#pragma once
// The engine document store: the only writer of the user's presets ("presets\<id>.json"),
// the game bindings ("bindings.json") and the route profiles ("route-profiles.json")
// in the engine data folder. Three guards protect the user's work: a lock file
// against a second writer (".store-lock", opened without sharing), the exact bytes of
// every document as last read (a document is changed only by a process that read it
// and only while those bytes are still on disk), and a latch that stops every write
// once a read-back failed. Each save keeps the previous bytes as ".json.previous".
//
// One store per process; not safe for concurrent use: callers serialise through the
// audio state's "store" slot, taken before the lock file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "documents/bindings.h"
#include "documents/preset.h"
#include "documents/route_profiles.h"
#include "engine/checked_path.h"
#include "engine/lock_file.h"
#include "platform/processes.h"
#include "platform/clock.h"
#include "platform/directories.h"
#include "platform/random.h"

namespace kova::audio {

// What the store reaches of the machine.
struct StorePlatform {
  platform::FileSystem& files;
  platform::Directories& directories;
  platform::Random& random;
  platform::Clock& clock;
  platform::Processes& processes;
};

// The held ".store-lock": closing it (the end of its scope) lets another writer in.
using StoreLock = LockFile;

class Store {
 public:
  // The root passes the path rule first; nothing is created.
  static EngineResult<Store> open(StorePlatform platform, std::string root);

  // "store_busy" with the system's text when another opener holds the file: no wait.
  EngineResult<StoreLock> lock_store();
  EngineResult<CheckedPath> preset_document_path(const Uuid& id);

  EngineResult<Preset> load_preset(const Uuid& id);
  // Newest change first; at most 256.
  EngineResult<std::vector<Preset>> list_presets();
  EngineResult<Preset> save_preset(Preset preset, std::optional<std::uint64_t> expected_revision);
  EngineResult<void> delete_preset(const Uuid& id, std::uint64_t expected_revision);
  // A fresh document form of the stored preset.
  EngineResult<std::string> export_preset(const Uuid& id);
  // The document saved as a new preset: a new id, the given name, revision 1.
  EngineResult<Preset> import_preset(std::string_view bytes, std::string name);

  EngineResult<Bindings> load_bindings();
  // `known_game_ids`: the ids of the game library; an empty list refuses every binding.
  EngineResult<Bindings> save_bindings(Bindings bindings, std::uint64_t expected_revision,
                                       const std::vector<std::string>& known_game_ids);

  EngineResult<RouteProfiles> load_route_profiles();
  EngineResult<RouteProfile> find_route_profile(const Uuid& id);
  EngineResult<RouteProfile> save_route_profile(RouteProfile profile,
                                                std::optional<std::uint64_t> expected_revision);

 private:
  Store(StorePlatform platform, CheckedPath root) : platform_(platform), root_(std::move(root)) {}

  EngineResult<CheckedPath> entry(std::string_view name);
  EngineResult<CheckedPath> backup_path(const CheckedPath& document);
  // A missing document is no error: nullopt. Any other failure of the test is.
  EngineResult<std::optional<std::string>> read_if_exists(const CheckedPath& document);
  void remember(const CheckedPath& document, std::string bytes);
  EngineResult<void> check_read_snapshot(const CheckedPath& document, std::string_view on_disk);
  // Reads the document again and keeps those bytes as its ".json.previous".
  EngineResult<void> back_up(const CheckedPath& document);
  EngineResult<void> persist_store_document(const CheckedPath& document, std::string_view bytes);
  EngineResult<void> persist_preset_document(const CheckedPath& document, const Preset& preset);
  EngineResult<void> persist_bindings(const CheckedPath& document, const Bindings& bindings);
  EngineResult<void> persist_route_profiles(const CheckedPath& document,
                                            const RouteProfiles& profiles);
  EngineResult<void> refuse_after_failed_readback() const;

  StorePlatform platform_;
  CheckedPath root_;
  // Document path → its bytes as last read and accepted here; never dropped.
  std::unordered_map<std::string, std::string> snapshots_;
  // Set for good once a write of any store document failed its read-back.
  bool recovery_required_ = false;
};

}  // namespace kova::audio
