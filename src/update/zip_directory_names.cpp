// The entries' names read from the archive's own central directory, beside the ZIP
// reader's: the reader alters a name holding a NUL, and a name must be judged whole.
#include <cstdint>
#include <optional>

#include "core/byte_fields.h"
#include "update/zip_archive.h"

namespace kova::update {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint16_t kUnicodePathField = 0x7075;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kEnd64LocatorSize = 20;
constexpr std::uint64_t kEntrySize = 46;
constexpr std::uint64_t kLongestComment = 0xFFFF;

// Little-endian fields of the bytes, each nullopt where it would pass their end.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}

  template <typename T>
  std::optional<T> at(std::uint64_t offset) const {
    if (offset > bytes_.size()) return std::nullopt;
    return read_field<T>({reinterpret_cast<const std::uint8_t*>(bytes_.data()), bytes_.size()},
                         static_cast<std::size_t>(offset));
  }
  std::optional<std::string_view> span(std::uint64_t offset, std::uint64_t size) const {
    if (offset > bytes_.size() || bytes_.size() - offset < size) return std::nullopt;
    return bytes_.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  std::uint64_t size() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

struct Directory {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
};

// The directory that the end record at `end` names, through the ZIP64 end record
// where a field of the plain one is at its maximum.
std::optional<Directory> directory_ending_at(const Fields& fields, std::uint64_t end) {
  const auto entries = fields.at<std::uint16_t>(end + 10);
  const auto size = fields.at<std::uint32_t>(end + 12);
  const auto offset = fields.at<std::uint32_t>(end + 16);
  if (!entries || !size || !offset) return std::nullopt;
  if (*entries != 0xFFFF && *size != 0xFFFFFFFF && *offset != 0xFFFFFFFF) return Directory{*entries, *offset};
  if (end < kEnd64LocatorSize || fields.at<std::uint32_t>(end - kEnd64LocatorSize) != kEnd64LocatorSignature)
    return std::nullopt;
  const auto end64 = fields.at<std::uint64_t>(end - kEnd64LocatorSize + 8);
  if (!end64 || fields.at<std::uint32_t>(*end64) != kEnd64Signature) return std::nullopt;
  const auto entries64 = fields.at<std::uint64_t>(*end64 + 32);
  const auto offset64 = fields.at<std::uint64_t>(*end64 + 48);
  if (!entries64 || !offset64) return std::nullopt;
  return Directory{*entries64, *offset64};
}

// The text of a Unicode path field (version 1) among an entry's extra fields.
std::optional<std::string_view> unicode_path(std::string_view extra) {
  const Fields fields(extra);
  for (std::uint64_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = *fields.at<std::uint16_t>(at);
    const std::uint16_t length = *fields.at<std::uint16_t>(at + 2);
    auto data = fields.span(at + 4, length);
    if (!data) return std::nullopt;
    if (id == kUnicodePathField && data->size() >= 5 && (*data)[0] == 1) return data->substr(5);
    at += 4 + length;
  }
  return std::nullopt;
}

std::string blanked(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\0') c = ' ';
  return out;
}

// The directory's names when it is the one the reader read: as many entries, and each
// name the one the reader gives once its NULs are blanks as the reader makes them, or
// the Unicode path the reader took in its place.
std::optional<std::vector<std::string>> names_of(const Fields& fields, const Directory& directory,
                                                 zip_t* archive, zip_uint64_t count) {
  if (directory.entries != count) return std::nullopt;
  std::vector<std::string> names;
  std::uint64_t at = directory.offset;
  for (zip_uint64_t index = 0; index < count; ++index) {
    if (fields.at<std::uint32_t>(at) != kEntrySignature) return std::nullopt;
    const auto name_size = fields.at<std::uint16_t>(at + 28);
    const auto extra_size = fields.at<std::uint16_t>(at + 30);
    const auto comment_size = fields.at<std::uint16_t>(at + 32);
    if (!name_size || !extra_size || !comment_size) return std::nullopt;
    const auto name = fields.span(at + kEntrySize, *name_size);
    const auto extra = fields.span(at + kEntrySize + *name_size, *extra_size);
    const char* given = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!name || !extra || !given) return std::nullopt;
    const auto unicode = unicode_path(*extra);
    if (blanked(*name) == given)
      names.emplace_back(*name);
    else if (unicode && *unicode == given)
      names.emplace_back(*unicode);
    else
      return std::nullopt;
    at += kEntrySize + *name_size + *extra_size + *comment_size;
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> zip_directory_names(std::string_view bytes, zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::nullopt;
  if (count == 0) return std::vector<std::string>{};
  const Fields fields(bytes);
  if (fields.size() < kEndSize) return std::nullopt;
  // The end record lies within the last 64 KiB and its own size: the last candidate
  // that names the reader's directory is the one.
  const std::uint64_t lowest = fields.size() > kEndSize + kLongestComment ? fields.size() - kEndSize - kLongestComment : 0;
  for (std::uint64_t end = fields.size() - kEndSize + 1; end-- > lowest;) {
    if (fields.at<std::uint32_t>(end) != kEndSignature) continue;
    if (auto directory = directory_ending_at(fields, end))
      if (auto names = names_of(fields, *directory, archive, static_cast<zip_uint64_t>(count))) return names;
  }
  return std::nullopt;
}

}  // namespace kova::update
