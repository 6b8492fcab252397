// The asset route: the page's audio element plays a machine file the asset scope
// allows, and seeks in it by Range. Files are read through the machine's own file
// system, shared for writing and deletion so that serving never holds up the
// program that owns the file, and one answer never carries more than a bounded slice.
// A granted file is a file the user picked: it is opened as one (platform/picked_file.h),
// so a link put at its name or at a folder above it after the grant, or a second name
// of another file put there, serves nothing, and its folders are held while it is read.
#include <algorithm>
#include <string>

#include "core/text.h"
#include "platform/picked_file.h"
#include "platform/shell/byte_range.h"
#include "platform/shell/machine_file_answer.h"
#include "platform/sys_error.h"

namespace kova::platform::shell {
namespace {

// What one ranged answer carries at most; the element asks again for the rest.
constexpr std::uint64_t kMaxRangeBytes = 8u << 20;
// A request without a range is answered whole up to this size, else refused with the
// size, so that the element asks by range.
constexpr std::uint64_t kMaxWholeBytes = 64u << 20;

std::string media_type_of(std::string_view path) {
  const std::string lower = text::ascii_lower(path);
  if (lower.ends_with(".wav")) return "audio/wav";
  if (lower.ends_with(".flac")) return "audio/flac";
  if (lower.ends_with(".mp3")) return "audio/mpeg";
  return "application/octet-stream";
}

// A refusal of the picked file's open that names a missing file or folder.
bool missing_text(std::string_view why) {
  return why == os_error_text(sys_error(win32::kFileNotFound)) || why == os_error_text(sys_error(win32::kPathNotFound));
}

// `count` bytes from `first` of the open file.
SysResult<std::string> read_slice(FileSystem& files, FileHandle file, std::uint64_t first, std::uint64_t count) {
  if (auto at = files.seek(file, static_cast<std::int64_t>(first), SeekFrom::begin); !at)
    return std::unexpected(at.error());
  std::string bytes(static_cast<std::size_t>(count), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto n = files.read(file, std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  return bytes;
}

HttpResponse plain(int status, std::string_view text) { return text_response(status, text); }

}  // namespace

HttpResponse text_response(int status, std::string_view text) {
  HttpResponse response;
  response.status = status;
  response.set_content(std::string(text) + "\n", "text/plain; charset=utf-8");
  return response;
}

HttpResponse machine_file_response(FileSystem* files, const AssetScope& scope, const HttpRequest& request,
                                   std::string_view path) {
  if (!files) return plain(404, "not found");
  // The file opened is the one granted, whatever spelling the page asks by.
  const auto granted = scope.granted_file(path);
  if (!granted) return plain(403, "forbidden: the file is not in the asset scope");
  constexpr std::string_view kLinked = "forbidden: the granted file is not reached as itself";
  auto held = hold_picked_file(*files, *granted, FileRights{.read = true, .write = true, .remove = true});
  if (!held) {
    const std::string& why = held.error().message;
    if (why == kPickedPathLinked || why == kPickedPathElsewhere) return plain(403, kLinked);
    return missing_text(why) ? plain(404, "not found") : plain(403, "forbidden");
  }
  const FileHandle file = held->handle();
  auto meta = files->handle_metadata(file);
  if (!meta || meta->is_directory) return plain(404, "not found");
  const std::uint64_t size = meta->size;
  const RangeAnswer range = read_byte_range(request.header("Range"), size, kMaxRangeBytes);
  HttpResponse response;
  response.set_header("Accept-Ranges", "bytes");
  response.set_header("Cache-Control", "no-store");
  if (range.ask == RangeAsk::Unsatisfiable || (range.ask == RangeAsk::None && size > kMaxWholeBytes)) {
    response.status = 416;
    response.set_header("Content-Range", "bytes */" + std::to_string(size));
    response.set_content("range not satisfiable\n", "text/plain; charset=utf-8");
    return response;
  }
  const ByteRange slice = range.ask == RangeAsk::Satisfiable ? range.range : ByteRange{0, size};
  auto bytes = read_slice(*files, file, slice.first, slice.count);
  if (!bytes || bytes->size() != slice.count) return plain(500, "the file could not be read");
  if (range.ask == RangeAsk::Satisfiable) {
    response.status = 206;
    response.set_header("Content-Range", "bytes " + std::to_string(slice.first) + "-" +
                                             std::to_string(slice.first + slice.count - 1) + "/" +
                                             std::to_string(size));
  }
  response.set_content(std::move(*bytes), media_type_of(*granted));
  return response;
}

}  // namespace kova::platform::shell
