#include "update/zip_archive.h"

#include <expected>

namespace kova::update {

namespace {

// The archive opened with `flags`, or the reader's error code.
std::expected<ZipArchive, int> open_with(std::string_view bytes, int flags) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (!source) return std::unexpected(ZIP_ER_MEMORY);
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, flags, &error);
  const int code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::unexpected(code);
  }
  return ZipArchive(archive);
}

}  // namespace

ZipArchive open_zip_archive(std::string_view bytes) {
  auto checked = open_with(bytes, ZIP_RDONLY | ZIP_CHECKCONS);
  if (checked) return std::move(*checked);
  // The checked open refuses a name given twice only once every other check of the
  // directory has passed; the same directory then opens without the checks.
  if (checked.error() != ZIP_ER_EXISTS) return nullptr;
  auto opened = open_with(bytes, ZIP_RDONLY);
  return opened ? std::move(*opened) : nullptr;
}

std::optional<ZipEntryInfo> zip_entry_info(zip_t* archive, zip_uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, ZIP_FL_ENC_RAW, &stat) != 0) return std::nullopt;
  constexpr zip_uint64_t kNeeded = ZIP_STAT_NAME | ZIP_STAT_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  if ((stat.valid & kNeeded) != kNeeded || !stat.name) return std::nullopt;
  if (stat.encryption_method != ZIP_EM_NONE) return std::nullopt;
  if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE) return std::nullopt;
  ZipEntryInfo info{stat.name, stat.size, false};
  info.directory = info.name.ends_with('/');
  return info;
}

}  // namespace kova::update
