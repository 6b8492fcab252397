#include "update/staged_file.h"

#include "platform/sys_error.h"

namespace kova::update {

Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) return fail(platform::os_error_text(written.error()));
    if (*written == 0) return fail("写入返回 0 字节");
    bytes.remove_prefix(*written);
  }
  return {};
}

}  // namespace kova::update
