// libmpg123's functions that the offline MP3 reader calls, bound by their first call:
// only a process that decodes an MP3 file maps libmpg123. The header renames some of
// them (mpg123_param is mpg123_param2...); the bindings follow it.
#include <mpg123.h>

#include "first_use_libraries.h"
#include "platform/posix/first_use/first_use.h"

namespace {
// Passed again by each binding at its own first call, so every function here is looked up under
// the same library name.
constexpr const char* kLibmpg123 = KOVA_LIBMPG123_SONAME;
}  // namespace

// Yields a function pointer, so the arguments follow in a second pair of parentheses. Each use has
// its own static, hence one lookup per function, and C++ makes that initialisation happen once
// even when threads race to it.
#define KOVA_MPG123(function) KOVA_FIRST_USE(kLibmpg123, function)

extern "C" {

// Not a recursion: inside the macro the function's name serves only as a type and as the text to
// look up.
int mpg123_init(void) { return KOVA_MPG123(mpg123_init)(); }
mpg123_handle* mpg123_new(const char* decoder, int* error) { return KOVA_MPG123(mpg123_new)(decoder, error); }
void mpg123_delete(mpg123_handle* handle) { KOVA_MPG123(mpg123_delete)(handle); }
// With the header's renaming, this line defines mpg123_param2 and the text looked up is
// "mpg123_param2" as well, because the name macro expands its argument before quoting it.
int mpg123_param(mpg123_handle* handle, int type, long value, double fvalue) {
  return KOVA_MPG123(mpg123_param)(handle, type, value, fvalue);
}
int mpg123_format_none(mpg123_handle* handle) { return KOVA_MPG123(mpg123_format_none)(handle); }
void mpg123_rates(const long** list, size_t* number) { KOVA_MPG123(mpg123_rates)(list, number); }
int mpg123_format(mpg123_handle* handle, long rate, int channels, int encodings) {
  return KOVA_MPG123(mpg123_format)(handle, rate, channels, encodings);
}
int mpg123_open_feed(mpg123_handle* handle) { return KOVA_MPG123(mpg123_open_feed)(handle); }
int mpg123_feed(mpg123_handle* handle, const unsigned char* in, size_t size) {
  return KOVA_MPG123(mpg123_feed)(handle, in, size);
}
int mpg123_decode_frame(mpg123_handle* handle, off_t* frame, unsigned char** audio, size_t* bytes) {
  return KOVA_MPG123(mpg123_decode_frame)(handle, frame, audio, bytes);
}
int mpg123_getformat(mpg123_handle* handle, long* rate, int* channels, int* encoding) {
  return KOVA_MPG123(mpg123_getformat)(handle, rate, channels, encoding);
}
int mpg123_getstate(mpg123_handle* handle, int key, long* value, double* fvalue) {
  return KOVA_MPG123(mpg123_getstate)(handle, key, value, fvalue);
}
int mpg123_info(mpg123_handle* handle, struct mpg123_frameinfo2* info) { return KOVA_MPG123(mpg123_info)(handle, info); }
off_t mpg123_length(mpg123_handle* handle) { return KOVA_MPG123(mpg123_length)(handle); }
const char* mpg123_strerror(mpg123_handle* handle) { return KOVA_MPG123(mpg123_strerror)(handle); }
// Takes a bare error code, so it also serves when mpg123_new gave no handle to ask.
const char* mpg123_plain_strerror(int error) { return KOVA_MPG123(mpg123_plain_strerror)(error); }

}  // extern "C"
