// libzip's functions that the updaters' package checks call, bound by their first call:
// only a process that reads a package maps libzip (and the compression and crypto
// libraries it brings).
#include <zip.h>

#include "first_use_libraries.h"
#include "platform/posix/first_use/first_use.h"

namespace {
// Each binding below hands this name over at its own first call; nothing is opened when the
// process starts.
constexpr const char* kLibzip = KOVA_LIBZIP_SONAME;
}  // namespace

// The type comes from zip.h through decltype, so a binding's arguments are checked against the
// header's declaration when it is compiled.
#define KOVA_ZIP(function) KOVA_FIRST_USE(kLibzip, function)

extern "C" {

// With free_data at 0 the source only refers to the caller's bytes, which must then outlive it.
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t length, int free_data, zip_error_t* error) {
  return KOVA_ZIP(zip_source_buffer_create)(data, length, free_data, error);
}
// For a source that no archive took over: once zip_open_from_source succeeds, the archive owns it
// and frees it.
void zip_source_free(zip_source_t* source) { KOVA_ZIP(zip_source_free)(source); }
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
  return KOVA_ZIP(zip_open_from_source)(source, flags, error);
}
// Closes the archive without writing changes back, and releases the source it owns.
void zip_discard(zip_t* archive) { KOVA_ZIP(zip_discard)(archive); }
// Pairs with zip_error_fini, which releases the text zip_error_strerror may have built inside the
// error.
void zip_error_init(zip_error_t* error) { KOVA_ZIP(zip_error_init)(error); }
void zip_error_fini(zip_error_t* error) { KOVA_ZIP(zip_error_fini)(error); }
const char* zip_error_strerror(zip_error_t* error) { return KOVA_ZIP(zip_error_strerror)(error); }
int zip_error_code_zip(const zip_error_t* error) { return KOVA_ZIP(zip_error_code_zip)(error); }
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
  return KOVA_ZIP(zip_get_num_entries)(archive, flags);
}
const char* zip_get_name(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return KOVA_ZIP(zip_get_name)(archive, index, flags);
}
// Comes before zip_stat_index, so that fields the library does not fill read as not valid.
void zip_stat_init(zip_stat_t* stat) { KOVA_ZIP(zip_stat_init)(stat); }
int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  return KOVA_ZIP(zip_stat_index)(archive, index, flags, stat);
}
int zip_file_get_external_attributes(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_uint8_t* system,
                                     zip_uint32_t* attributes) {
  return KOVA_ZIP(zip_file_get_external_attributes)(archive, index, flags, system, attributes);
}
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
  return KOVA_ZIP(zip_fopen_index)(archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t* file, void* buffer, zip_uint64_t length) {
  return KOVA_ZIP(zip_fread)(file, buffer, length);
}
// The error belongs to the open file, so it has to be read before zip_fclose.
zip_error_t* zip_file_get_error(zip_file_t* file) { return KOVA_ZIP(zip_file_get_error)(file); }
int zip_fclose(zip_file_t* file) { return KOVA_ZIP(zip_fclose)(file); }

}  // extern "C"
