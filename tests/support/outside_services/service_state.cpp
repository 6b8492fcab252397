/*
 * Keeps four JSON documents and a set of empty marker files in one folder. with_service_state
 * reads all four under an exclusive file lock, hands them to the caller's function and writes them
 * back before it lets go, so that read, change and write form one step. mark_released and
 * is_released work outside that lock, because the marker's existence alone carries the answer.
 */
#include "support/outside_services/service_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/reader.h"
#include "json/writer.h"

namespace kova::outside {
namespace {

// A file that is missing or does not parse reads as the fallback, so a fresh folder starts out
// with empty arrays and objects.
json::Value read_json(const std::filesystem::path& path, json::Value fallback) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  return parsed ? std::move(*parsed) : fallback;
}

bool write_json(const std::filesystem::path& path, const json::Value& value) {
  const std::string partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << json::write_compact(value);
    if (!out) return false;
  }
  // The inner block has closed and flushed the stream by now, so the rename acts on a closed file.
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

std::filesystem::path release_marker(const std::string& folder, std::string_view name) {
  return std::filesystem::path(folder) / ("released-" + std::string(name));
}

}  // namespace

bool is_release_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool mark_released(const std::string& folder, std::string_view name) {
  std::ofstream marker(release_marker(folder, name), std::ios::binary | std::ios::trunc);
  return static_cast<bool>(marker);
}

// The name becomes part of a file name, so one that is empty, over 64 characters or holds a slash
// or dot answers false before the disk is asked.
bool is_released(const std::string& folder, std::string_view name) {
  std::error_code error;
  return is_release_name(name) && std::filesystem::exists(release_marker(folder, name), error);
}

Result<void> with_service_state(const std::string& folder, const std::function<void(ServiceState&)>& change) {
  const std::filesystem::path dir(folder);
  const int lock = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return fail("cannot open the services' lock in " + folder);
  ::flock(lock, LOCK_EX);
  ServiceState state{read_json(dir / "faults.json", json::Value::array()),
                     read_json(dir / "tls.json", json::Value::object()),
                     read_json(dir / "log.json", json::Value::array()),
                     read_json(dir / "auth.json", json::Value::object())};
  change(state);
  // All four files are rewritten whatever `change` touched; && stops at the first that fails, and
  // the lock is released before that failure is reported.
  const bool kept = write_json(dir / "faults.json", state.faults) && write_json(dir / "tls.json", state.tls) &&
                    write_json(dir / "log.json", state.log) && write_json(dir / "auth.json", state.auth);
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (!kept) return fail("cannot keep the services' state in " + folder);
  return {};
}

}  // namespace kova::outside
