/*
 * Registers a chosen file by writing a small JSON document about it under the engine data folder.
 * The import checks both paths, fills the entry from the decoder's summary, validates it and
 * writes it last, so an earlier failure leaves no document, though the imports folder may already
 * have been made. The chosen file is not opened here; its digest, size and format are taken from
 * the summary as given.
 */
#include "library/imports.h"

#include "documents/document_io.h"
#include "engine/engine_clock.h"
#include "engine/engine_json.h"
#include "engine/owned_paths.h"
#include "json/json.h"
#include "platform/win_path.h"
#include "storage/uuid.h"

namespace kova::json {

template <>
struct Record<audio::ImportEntry> {
  static auto layout() {
    using E = audio::ImportEntry;
    return strict_record<E>(
        "ImportEntry", field("schema_version", &E::schema_version), field("id", &E::id),
        field("selected_source", &E::selected_source), field("source_sha256", &E::source_sha256),
        field("source_bytes", &E::source_bytes), field("sample_rate", &E::sample_rate),
        field("channels", &E::channels), field("frames", &E::frames),
        field("imported_unix_ms", &E::imported_unix_ms));
  }
};

}  // namespace kova::json

namespace kova::audio {
namespace {

bool is_hex_digest(std::string_view text) {
  // 64 hex digits are the 32 bytes of a SHA-256; either letter case is accepted.
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

EngineResult<void> check_import_entry(const ImportEntry& e) {
  // Frames are bounded by time, 1800 seconds at the entry's own rate: at 48000 Hz that is 86400000
  // frames. The byte limit of 2 GiB is itself allowed.
  const bool ok = e.schema_version == 1 && !e.id.is_nil() &&
                  platform::win_path::is_absolute(platform::win_path::parse(e.selected_source)) &&
                  is_hex_digest(e.source_sha256) && e.source_bytes >= 1 &&
                  e.source_bytes <= 2'147'483'648ull && e.sample_rate >= 8'000 &&
                  e.sample_rate <= 192'000 && (e.channels == 1 || e.channels == 2) &&
                  e.frames >= 1 && e.frames <= std::uint64_t{e.sample_rate} * 1'800;
  if (!ok) return engine_fail("invalid_import_entry", "导入记录身份/格式/大小不一致");
  return {};
}

// Only decodes; a caller reading a stored document must also run check_import_entry for the
// ranges.
EngineResult<ImportEntry> decode_import_entry(std::string_view text) {
  return decode_engine_document<ImportEntry>(text);
}

std::string import_entry_json(const ImportEntry& entry) { return json::to_pretty(entry); }

EngineResult<ImportEntry> import_user_file(ImportServices services,
                                           const std::string& engine_data_folder,
                                           const std::string& chosen_path,
                                           const DecodedMediaSummary& summary) {
  platform::FileSystem& fs = services.files;
  if (auto chosen = check_safe_path(fs, chosen_path); !chosen)
    return std::unexpected(chosen.error());
  auto imports = join_safe_entry(fs, engine_data_folder, "imports");
  if (!imports) return std::unexpected(imports.error());
  if (auto made = create_folder_chain(fs, *imports); !made)
    return std::unexpected(made.error());
  ImportEntry entry;
  entry.id = *parse_uuid(storage::new_uuid_v4(services.random));
  auto now = now_unix_ms(services.clock);
  if (!now) return std::unexpected(now.error());
  entry.imported_unix_ms = *now;
  entry.selected_source = chosen_path;
  entry.source_sha256 = summary.source_sha256;
  entry.source_bytes = summary.source_bytes;
  entry.sample_rate = summary.sample_rate;
  entry.channels = summary.channels;
  entry.frames = summary.frames;
  // The same check runs when the library reads the document back, so an entry it would refuse is
  // not written.
  if (auto checked = check_import_entry(entry); !checked) return std::unexpected(checked.error());
  auto path = join_safe_entry(fs, *imports, uuid_text(entry.id) + ".json");
  if (!path) return std::unexpected(path.error());
  // Not-found is the only answer that lets the write go ahead; another failure leaves it unknown
  // whether the name is taken, so it stops the import too.
  if (auto existing = owned_path_attributes(fs, *path); existing)
    return engine_fail("external_change", "导入身份已经存在，不覆盖");
  else if (!platform::is_not_found(existing.error()))
    return engine_fail(engine_error_from_io(existing.error()));
  if (auto written =
          write_document_atomic(fs, services.random, services.processes, path->text(), import_entry_json(entry));
      !written)
    return std::unexpected(written.error());
  return entry;
}

}  // namespace kova::audio
