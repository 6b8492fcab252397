/*
 * Records a service-side ETL log and brings its file into the caller's folder.
 * `capture_service_etl` owns the library and the session, and lends both to
 * `record_presentmon_service_etl`, which starts the log, raises the buffer ceiling of the ETW
 * session behind it, sleeps, finishes the log and moves the file. The ETW session is reached by a
 * name built from the log's handle, so the enlargement can only follow the start. From then on a
 * failure must also deal with the running log.
 */
#include "measure/presentmon/service_etl.h"

#include <algorithm>
#include <array>

#include "measure/presentmon/plain_file.h"
#include "core/byte_fields.h"
#include "core/text.h"
#include "measure/presentmon/authenticode.h"
#include "measure/presentmon/diagnostic_stamp.h"
#include "measure/presentmon/loaded_library.h"
#include "measure/presentmon/presentmon_capability.h"
#include "measure/temp_work_folder.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace kova::measure {
namespace {

namespace tp = platform::trace_properties;

constexpr std::uint32_t kEnlargedMaximumBuffers = 1024;
constexpr std::size_t kMaxNameUnits = 1024;
// The log file's name begins after the longest session name and its zero: 120 + 2 * 1025 = 2170.
// The same room again ends the block at 4220.
constexpr std::size_t kLogFileNameAt = tp::kStructureSize + 2 * (kMaxNameUnits + 1);

std::string service_status_text(std::int32_t status) { return "状态码 " + std::to_string(status); }

// Where the first byte that does not begin a well-formed UTF-8 sequence lies.
std::size_t first_invalid_utf8(std::string_view bytes) {
  // `good` counts the bytes already accepted, and the window after it grows from 1 to 4 bytes, the
  // longest UTF-8 sequence. For "ab" followed by the byte 0xFF no window from offset 2 is valid,
  // so the answer is 2. A sequence cut off by the end of the text stops the loop in the same way.
  std::size_t good = 0;
  for (std::size_t length = 1; good + length <= bytes.size();) {
    if (text::is_valid_utf8(bytes.substr(good, length))) {
      good += length;
      length = 1;
    } else if (length < 4) {
      ++length;
    } else {
      break;
    }
  }
  return good;
}

// The path the service wrote into the buffer: its bytes up to the first NUL.
Result<std::string> returned_path(const std::array<char, kEtlPathBufferSize>& buffer) {
  // With no NUL in the buffer, `end` is its end and all 261 bytes are taken, so the read stays
  // within the array.
  const auto end = std::ranges::find(buffer, '\0');
  std::string path(buffer.begin(), end);
  if (!text::is_valid_utf8(path))
    return fail("PresentMon 返回的 ETL 路径无效: 第 " + std::to_string(first_invalid_utf8(path)) +
                " 字节起不是有效的 UTF-8 序列");
  return path;
}

// A buffer enlargement that failed leaves a started log: it is finished, and the
// file it names deleted, before the failure is told.
void discard_started_log(platform::Platform& platform, std::uint64_t session,
                         const EtlLoggingEntries& entries, std::uint32_t etl_handle) {
  std::array<char, kEtlPathBufferSize> buffer{};
  // The path is known only from a successful finish; without it there is no file to delete. The
  // caller reports its own failure in either case.
  if (platform.presentmon_api.finish_etl_logging(entries.finish, session, etl_handle, buffer) != 0)
    return;
  if (auto path = returned_path(buffer)) (void)platform.files.delete_file(*path);
}

}  // namespace

std::string service_etl_session_name(std::uint32_t etl_handle) {
  return "PMService_ETL_" + std::to_string(etl_handle);
}

std::vector<std::uint8_t> etl_session_query_block(std::u16string_view session_name) {
  // The zero fill also ends the name: at most 1024 units are copied, so the last of the 1025
  // places stays zero.
  std::vector<std::uint8_t> block(kEtlSessionBlockSize, 0);
  write_field<std::uint32_t>(block, tp::kWnodeBufferSize, kEtlSessionBlockSize);
  write_field<std::uint32_t>(block, tp::kLoggerNameOffset, tp::kStructureSize);
  write_field<std::uint32_t>(block, tp::kLogFileNameOffset, kLogFileNameAt);
  const std::size_t units = std::min(session_name.size(), kMaxNameUnits);
  for (std::size_t i = 0; i < units; ++i)
    write_field<std::uint16_t>(block, tp::kStructureSize + 2 * i, static_cast<std::uint16_t>(session_name[i]));
  return block;
}

std::vector<std::uint8_t> etl_buffer_enlargement_block(std::span<const std::uint8_t> queried) {
  std::vector<std::uint8_t> block(queried.begin(), queried.end());
  // A ceiling of 64 becomes 1024 and one of 2048 stays. A block too short to hold the field reads
  // as 0 and so asks for 1024.
  const std::uint32_t ceiling = read_field<std::uint32_t>(block, tp::kMaximumBuffers).value_or(0);
  write_field<std::uint32_t>(block, tp::kMaximumBuffers, std::max(ceiling, kEnlargedMaximumBuffers));
  write_field<std::uint32_t>(block, tp::kLogFileNameOffset, 0);
  return block;
}

Result<void> move_presentmon_etl_to_temp(platform::FileSystem& files, const std::string& source,
                                         const std::string& target) {
  if (files.replace_file(source, target)) return {};
  // Reached when the rename failed, as it can when the two paths lie on different volumes.
  if (auto copied = files.copy_file(source, target); !copied)
    return fail("复制 ETL 临时文件失败: " + platform::os_error_text(copied.error()));
  // The caller gets no path on failure, so a copy left at the target would have nobody to remove
  // it.
  if (auto deleted = files.delete_file(source); !deleted) {
    (void)files.delete_file(target);
    return fail("清理 PresentMon 原始 ETL 文件失败: " + platform::os_error_text(deleted.error()));
  }
  return {};
}

Result<std::string> record_presentmon_service_etl(platform::Platform& platform,
                                                  std::uint64_t session,
                                                  const EtlLoggingEntries& entries,
                                                  const std::string& folder, std::uint8_t seconds) {
  auto& api = platform.presentmon_api;
  std::uint32_t etl_handle = 0;
  if (const std::int32_t started = api.start_etl_logging(entries.start, session, etl_handle, 0, 0);
      started != 0)
    return fail("启动 PresentMon 官方 ETL 记录失败: " + service_status_text(started));

  // `etl_handle` was filled in by the start call; handle 7 gives the session "PMService_ETL_7".
  const std::u16string name = text::utf8_to_utf16(service_etl_session_name(etl_handle));
  // The session's own properties first: an update takes its mode from the block too.
  std::vector<std::uint8_t> queried = etl_session_query_block(name);
  // The query writes its answer over `queried`, which then carries the session's real properties
  // in place of the mostly zero request. Handle 0 leaves the name to select the session.
  if (const std::uint32_t status =
          platform.event_tracing.control_trace(0, name, queried, platform::kEventTraceControlQuery);
      status != 0) {
    discard_started_log(platform, session, entries, etl_handle);
    return fail("查询 PresentMon ETL 会话失败: Win32 " + std::to_string(status));
  }
  std::vector<std::uint8_t> block = etl_buffer_enlargement_block(queried);
  const std::uint32_t updated =
      platform.event_tracing.control_trace(0, name, block, platform::kEventTraceControlUpdate);
  if (updated != 0) {
    discard_started_log(platform, session, entries, etl_handle);
    return fail("扩容 PresentMon ETL 缓冲失败: Win32 " + std::to_string(updated));
  }

  // The log has been running since the start call, so it covers the query and the update as well
  // as these seconds.
  platform.clock.sleep_for(std::chrono::seconds(seconds));

  std::array<char, kEtlPathBufferSize> buffer{};
  if (const std::int32_t finished =
          api.finish_etl_logging(entries.finish, session, etl_handle, buffer);
      finished != 0)
    return fail("结束 PresentMon 官方 ETL 记录失败: " + service_status_text(finished));
  auto source = returned_path(buffer);
  if (!source) return std::unexpected(source.error());
  // A zero status from the finish call is not taken as proof of a file: the returned path is
  // looked at before anything is moved.
  auto written = plain_file_present(platform.files, *source);
  if (!written) return fail(failed_look_message(*source, written.error()));
  if (!*written) return fail("PresentMon 未生成 ETL 文件: " + *source);

  const std::string target = platform::paths::join(
      folder, "diagnostic-" + std::to_string(diagnostic_file_stamp(platform.clock)) + ".etl");
  if (auto moved = move_presentmon_etl_to_temp(platform.files, *source, target); !moved)
    return std::unexpected(moved.error());
  return target;
}

Result<std::string> capture_service_etl(platform::Platform& platform, const std::string& folder,
                                        std::uint8_t seconds) {
  auto found = presentmon_api_dll_candidates(platform);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return fail("未找到 Intel PresentMon 官方 API");
  const std::optional<std::string>& path = *found;
  const std::string load_failure = "加载 PresentMon 官方 API 失败: ";
  // A library planted under the vendor's name is never loaded into this process.
  if (auto trusted = verify_authenticode(platform.trust, *path); !trusted)
    return fail(load_failure + trusted.error().message);
  auto handle = platform.libraries.load_library_ex(*path, 0);
  if (!handle) return fail(load_failure + platform::os_error_text(handle.error()));
  LoadedLibrary library(platform.libraries, *handle);

  // The order is relied on below by index: 0 opens the session, 1 closes it, 2 and 3 start and
  // finish the log. A new name belongs at the end, or those indexes must change with it.
  constexpr std::array kNames = {"pmOpenSession", "pmCloseSession", "pmStartEtlLogging",
                                 "pmFinishEtlLogging"};
  // All four entry points are resolved before the session is opened, so a library lacking one is
  // turned down with nothing to undo.
  std::array<platform::EntryPoint, kNames.size()> entries;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    auto entry = platform.libraries.get_proc_address(library.handle(), kNames[i]);
    if (!entry)
      return fail(std::string("PresentMon API 缺少 ") + kNames[i] + ": " +
                  platform::os_error_text(entry.error()));
    entries[i] = *entry;
  }

  auto& api = platform.presentmon_api;
  std::uint64_t session = 0;
  const std::int32_t opened = api.open_session(entries[0], session);
  // A zero status with a zero session also counts as failure, since the later calls need a session
  // to work on.
  if (opened != 0 || session == 0)
    return fail("PresentMon ETL 会话连接失败: " + service_status_text(opened));

  auto recorded =
      record_presentmon_service_etl(platform, session, {entries[2], entries[3]}, folder, seconds);
  // The session is closed whether or not the recording succeeded. `library` was declared earlier,
  // so it is destroyed only after this call into it has returned.
  const std::int32_t closed = api.close_session(entries[1], session);
  // A failed recording keeps its own message even if the close fails too. After a good recording a
  // failed close turns the result into an error, and the moved file goes because its path is no
  // longer answered.
  if (recorded && closed != 0) {
    (void)remove_in_own_folder(platform.files, *recorded);
    return fail("PresentMon ETL 会话关闭失败: " + service_status_text(closed));
  }
  return recorded;
}

}  // namespace kova::measure
