#pragma once
// Imports: a file the user picked, registered where it lies. One small document per
// import (<engine data folder>\imports\<id>.json) records which file it was and what
// it was then (digest, size, format); the file itself is never copied, changed,
// moved or deleted. Two imports of one file are two documents.
#include <cstdint>
#include <string>
#include <string_view>

#include "documents/uuid_text.h"
#include "engine/engine_error.h"
#include "platform/processes.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/random.h"

namespace kova::audio {

struct ImportEntry {
  std::uint32_t schema_version = 1;
  Uuid id;
  std::string selected_source;
  std::string source_sha256;
  std::uint64_t source_bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
  std::uint64_t imported_unix_ms = 0;
  bool operator==(const ImportEntry&) const = default;
};

// What the media decoder found in the chosen file.
struct DecodedMediaSummary {
  std::string source_sha256;
  std::uint64_t source_bytes = 0;
  std::uint32_t sample_rate = 0;
  std::uint64_t channels = 0;
  std::uint64_t frames = 0;
};

// "invalid_import_entry" unless every field is within the decoder's limits.
EngineResult<void> check_import_entry(const ImportEntry& entry);
EngineResult<ImportEntry> decode_import_entry(std::string_view text);
std::string import_entry_json(const ImportEntry& entry);

struct ImportServices {
  platform::FileSystem& files;
  platform::Random& random;
  platform::Clock& clock;
  platform::Processes& processes;
};

// Writes the new document and answers it; nothing is overwritten.
EngineResult<ImportEntry> import_user_file(ImportServices services,
                                           const std::string& engine_data_folder,
                                           const std::string& chosen_path,
                                           const DecodedMediaSummary& summary);

}  // namespace kova::audio
