/*
 * Plays two sets of Windows answers, file version blocks and signature checks, and the PresentMon
 * API calls, from resources stored in the simulated files and libraries. The version and trust
 * calls consult the fault plan first, then read the file afresh, so nothing is cached between a
 * size query and the read that follows it. The API calls first resolve their entry point, then
 * take a scripted status from the library's "api" resource. Session closing and ETL recording go
 * on to the simulated service, so a recording's handle and file come from there.
 */
#include "platform/sim/presentmon/sim_presentmon_areas.h"

#include <cstring>

#include "platform/sim/processes/sim_images.h"
#include "platform/sim/presentmon/sim_presentmon_service.h"

namespace kova::platform::sim {
namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
// Bytes of the version information beyond the fixed record (string tables).
constexpr std::uint32_t kVersionInfoBytes = 0x2C0;
// A status a library answers for a call its image does not script.
constexpr std::int32_t kUnscriptedStatus = 1;
// The library's answers for a call on no session, an ETL handle it never gave out,
// and a path buffer too small for the file's path.
constexpr std::int32_t kSessionNotOpen = 2;
constexpr std::int32_t kInvalidEtlHandle = 3;
constexpr std::int32_t kInsufficientBuffer = 4;

// Writes little-endian, lowest byte first, into space that must already exist: the vector is not
// grown.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A missing or non-numeric part counts as 0, so a version of [2, 1] reads as 2.1.0.0.
std::uint32_t part_at(const json::Value& parts, std::size_t i) {
  const json::Array* a = parts.as_array();
  if (!a || i >= a->size()) return 0;
  return static_cast<std::uint32_t>((*a)[i].as_u64().value_or(0));
}

// The fallback covers a missing "api" resource, a missing key and a value that is not an integer
// alike.
std::int32_t api_value(const json::Value& resources, const char* key, std::int64_t fallback) {
  const json::Value* api = resources.find("api");
  const json::Value* v = api ? api->find(key) : nullptr;
  if (!v) return static_cast<std::int32_t>(fallback);
  return static_cast<std::int32_t>(v->as_i64().value_or(fallback));
}

}  // namespace

// Empty when the file cannot be read, is no simulated image or has no "version" array. An empty
// array still yields a block, with version 0.0.0.0.
std::optional<std::vector<std::uint8_t>> SimFileVersions::block_of(const std::string& path) {
  auto bytes = files_.read_file(path);
  if (!bytes) return std::nullopt;
  const auto image = read_sim_image(*bytes);
  const json::Value* version = image ? image->resources.find("version") : nullptr;
  if (!version || !version->as_array()) return std::nullopt;
  std::vector<std::uint8_t> block(kFixedFileInfoBytes + kVersionInfoBytes, 0);
  put32(block, 0, kFixedInfoSignature);
  put32(block, 4, 0x00010000);
  // Two 16-bit parts share each word, the earlier one in the upper half: [2, 3, 1, 0] gives
  // 0x00020003 here and 0x00010000 in the next word.
  put32(block, 8, part_at(*version, 0) << 16 | part_at(*version, 1));
  put32(block, 12, part_at(*version, 2) << 16 | part_at(*version, 3));
  // The product version is the file version.
  put32(block, 16, part_at(*version, 0) << 16 | part_at(*version, 1));
  put32(block, 20, part_at(*version, 2) << 16 | part_at(*version, 3));
  return block;
}

// A scripted fault and a file without a version both come out as 0; the fault's code is not passed
// on.
std::uint32_t SimFileVersions::version_info_size(const std::string& path) {
  if (faults_.check("GetFileVersionInfoSizeW")) return 0;
  const auto block = block_of(path);
  return block ? static_cast<std::uint32_t>(block->size()) : 0;
}

SysResult<std::vector<std::uint8_t>> SimFileVersions::version_info(const std::string& path, std::uint32_t size) {
  if (auto code = faults_.check("GetFileVersionInfoW")) return sys_fail(*code);
  auto block = block_of(path);
  if (!block) return sys_fail(win32::kResourceTypeNotFound);
  // This check keeps the copy below inside the buffer. A larger size is accepted, and the bytes
  // past the block stay zero.
  if (size < block->size()) return sys_fail(win32::kInsufficientBuffer);
  std::vector<std::uint8_t> out(size, 0);
  std::memcpy(out.data(), block->data(), block->size());
  return out;
}

// Works on the caller's bytes alone, with no file access, and answers only the root block; string
// table queries come back empty.
std::optional<std::vector<std::uint8_t>> SimFileVersions::query_value(const std::vector<std::uint8_t>& data,
                                                                      const std::string& sub_block) {
  if (sub_block != "\\" || data.size() < kFixedFileInfoBytes) return std::nullopt;
  std::uint32_t signature = 0;
  // Reads from byte 3 down to byte 0, undoing the order put32 wrote: BD 04 EF FE becomes
  // 0xFEEF04BD.
  for (int i = 3; i >= 0; --i) signature = signature << 8 | data[static_cast<std::size_t>(i)];
  if (signature != kFixedInfoSignature) return std::nullopt;
  return std::vector<std::uint8_t>(data.begin(), data.begin() + kFixedFileInfoBytes);
}

std::int32_t SimTrust::verify_file(const std::string& path) {
  if (auto code = faults_.check("WinVerifyTrust")) return static_cast<std::int32_t>(*code);
  auto bytes = files_.read_file(path);
  // The file cannot be opened: the subject is unknown to every trust provider.
  if (!bytes) return static_cast<std::int32_t>(0x800B0003);  // TRUST_E_SUBJECT_FORM_UNKNOWN
  return sim_image_trust(*bytes);
}

std::int32_t SimPresentMonApi::open_session(EntryPoint entry, std::uint64_t& session) {
  const auto resolved = libraries_.entry_of(entry);
  if (!resolved || resolved->name != "pmOpenSession") return kUnscriptedStatus;
  const std::int32_t status = api_value(resolved->resources, "open_status", 0);
  const json::Value* api = resolved->resources.find("api");
  const json::Value* handed = api ? api->find("session") : nullptr;
  // A scripted session is handed out even with a failing status: open_status 5 with session 7
  // returns 5 and sets 7. A failure without one leaves the caller's variable alone. The unscripted
  // handle is 1 because the ETL calls refuse 0.
  if (status == 0 || handed) session = handed ? handed->as_u64().value_or(0) : 1;
  return status;
}

std::int32_t SimPresentMonApi::get_api_version(EntryPoint entry, PresentMonVersionRecord& version) {
  const auto resolved = libraries_.entry_of(entry);
  if (!resolved || resolved->name != "pmGetApiVersion") return kUnscriptedStatus;
  const std::int32_t status = api_value(resolved->resources, "version_status", 0);
  if (status != 0) return status;
  const json::Value* api = resolved->resources.find("api");
  // Unscripted, the API reports the library's own version.
  const json::Value* parts = api ? api->find("version") : nullptr;
  if (!parts) parts = resolved->resources.find("version");
  // Each part takes two bytes, low byte first, so 2.3.1 becomes 02 00 03 00 01 00. A fourth number
  // in the library's version is ignored.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::uint32_t v = parts ? part_at(*parts, i) : 0;
    version.bytes[2 * i] = static_cast<std::uint8_t>(v);
    version.bytes[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return 0;
}

std::int32_t SimPresentMonApi::close_session(EntryPoint entry, std::uint64_t session) {
  const auto resolved = libraries_.entry_of(entry);
  // An entry that names another function returns before the service is told, so the session stays
  // as it was.
  if (!resolved || resolved->name != "pmCloseSession") return kUnscriptedStatus;
  // The service drops the client's session whatever the library answers it.
  close_service_session(machine_, machine_.self_pid(), session);
  return api_value(resolved->resources, "close_status", 0);
}

std::int32_t SimPresentMonApi::start_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t& etl_handle,
                                                std::uint64_t, std::uint64_t) {
  const auto resolved = libraries_.entry_of(entry);
  if (!resolved || resolved->name != "pmStartEtlLogging") return kUnscriptedStatus;
  // The scripted failure outranks the session check, and etl_handle is written only on success.
  if (const std::int32_t status = api_value(resolved->resources, "start_status", 0); status != 0) return status;
  if (session == 0) return kSessionNotOpen;
  etl_handle = start_service_etl(machine_, machine_.self_pid(), session);
  return 0;
}

std::int32_t SimPresentMonApi::finish_etl_logging(EntryPoint entry, std::uint64_t session, std::uint32_t etl_handle,
                                                 std::span<char> path_buffer) {
  const auto resolved = libraries_.entry_of(entry);
  if (!resolved || resolved->name != "pmFinishEtlLogging") return kUnscriptedStatus;
  if (const std::int32_t status = api_value(resolved->resources, "finish_status", 0); status != 0) return status;
  if (session == 0) return kSessionNotOpen;
  // The result has two layers: an empty outer one means the handle is not accepted, an empty inner
  // one that finishing it gave no path.
  auto finished = finish_service_etl(machine_, files_, service_folder_, etl_handle);
  if (!finished) return kInvalidEtlHandle;
  if (!*finished) return kUnscriptedStatus;
  const std::string& path = **finished;
  // The terminator needs a byte too: a 20-character path takes a buffer of 21. On refusal the
  // caller never learns the path, so the file is removed instead of being left behind.
  if (path.size() + 1 > path_buffer.size()) {
    (void)files_.delete_file(path);
    return kInsufficientBuffer;
  }
  const json::Value* api = resolved->resources.find("api");
  const json::Value* without_file = api ? api->find("finish_without_file") : nullptr;
  // Only the file goes; the call still succeeds and reports its path.
  if (without_file && without_file->as_bool().value_or(false)) (void)files_.delete_file(path);
  std::ranges::copy(path, path_buffer.begin());
  path_buffer[path.size()] = '\0';
  return 0;
}

}  // namespace kova::platform::sim
