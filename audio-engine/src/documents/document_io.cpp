#include "documents/document_io.h"

#include <array>

#include "engine/open_file.h"
#include "engine/owned_paths.h"
#include "platform/win_path.h"
#include "storage/temporary_sweep.h"
#include "storage/uuid.h"

namespace kova::audio {
namespace {

constexpr const char* kTooLarge = "数据文件超过 64 KiB";
constexpr platform::FileRights kShareAll{.read = true, .write = true, .remove = true};

EngineError io_error(const platform::SysError& error) { return engine_error_from_io(error); }

}  // namespace

EngineResult<void> create_folder_chain(platform::FileSystem& files, const std::string& folder) {
  const std::size_t named = platform::win_path::parse(folder).components.size();
  const auto prefixes = platform::win_path::walk_prefixes(folder);
  // The drive and its root are there; the named levels come after them.
  for (std::size_t i = prefixes.size() - named; i < prefixes.size(); ++i) {
    auto made = files.create_directory(prefixes[i]);
    if (made || made.error().code == platform::win32::kAlreadyExists) continue;
    // A folder that is already there is no failure, whatever the refusal (a
    // write-protected volume refuses to create even an existing one).
    auto there = files.attributes_no_follow(prefixes[i]);
    if (!there || !there->is_directory()) return engine_fail(io_error(made.error()));
  }
  return {};
}

EngineResult<std::string> read_document_bounded(platform::FileSystem& files, std::string path) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  auto opened = open_owned_path(files, *checked, platform::FileRights{.read = true}, kShareAll,
                                platform::Disposition::open_existing);
  if (!opened) return engine_fail(io_error(opened.error()));
  OpenFile file(files, *opened);
  std::string bytes(kDocumentSizeLimit + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto read = files.read(file.handle(), std::span<char>(bytes.data() + filled, bytes.size() - filled));
    if (!read) return engine_fail(io_error(read.error()));
    if (*read == 0) break;
    filled += *read;
  }
  (void)file.close();
  if (filled > kDocumentSizeLimit) return engine_fail("document_size", kTooLarge);
  bytes.resize(filled);
  return bytes;
}

EngineError readback_error(const EngineError& read_error) {
  return EngineError{"替换后不能回读，阻止后续写入：" + engine_error_detail(read_error), "readback_failed"};
}

EngineResult<void> replace_file_with_readback(platform::FileSystem& files, const CheckedPath& temporary,
                                              const CheckedPath& target, std::string_view bytes) {
  auto created = open_owned_path(files, temporary, platform::FileRights{.write = true}, kShareAll,
                                 platform::Disposition::create_new);
  if (!created) return engine_fail(io_error(created.error()));
  {
    OpenFile file(files, *created);
    if (auto written = write_all(files, file.handle(), bytes); !written) return engine_fail(io_error(written.error()));
    if (auto flushed = files.flush(file.handle()); !flushed) return engine_fail(io_error(flushed.error()));
    if (auto closed = file.close(); !closed) return engine_fail(io_error(closed.error()));
  }
  auto target_again = check_safe_path(files, target.text());
  if (!target_again) return std::unexpected(target_again.error());
  if (auto moved = rename_owned_paths(files, temporary, *target_again); !moved)
    return engine_fail("atomic_replace_failed", platform::win32_hresult_text(moved.error()));
  auto read_back = read_document_bounded(files, target_again->text());
  if (!read_back) return engine_fail(readback_error(read_back.error()));
  if (read_back->size() != bytes.size() || *read_back != bytes)
    return engine_fail("readback_mismatch", "持久化后回读不同，阻止后续写入");
  return {};
}

EngineResult<void> write_document_atomic(platform::FileSystem& files, platform::Random& random,
                                         platform::Processes& processes, std::string path, std::string_view bytes) {
  auto target = check_safe_path(files, std::move(path));
  if (!target) return std::unexpected(target.error());
  if (bytes.size() > kDocumentSizeLimit) return engine_fail("document_size", kTooLarge);
  const auto parent = platform::win_path::parent(target->text());
  if (!parent) return engine_fail("unsafe_path", "没有父目录");
  if (auto made = create_folder_chain(files, *parent); !made) return made;
  auto folder = check_safe_path(files, *parent);
  if (!folder) return std::unexpected(folder.error());
  // A fresh name for every write, never reused; its writer's identity lets the
  // start-up sweep take what a crash left.
  const auto parsed = platform::win_path::parse(target->text());
  const std::string_view name = parsed.components.empty() ? std::string_view() : parsed.components.back();
  auto temporary = join_safe_entry(files, *folder,
                                   storage::temporary_file_name(name,
                                                                storage::current_writer_identity(processes),
                                                                storage::new_uuid_v4(random)));
  if (!temporary) return std::unexpected(temporary.error());
  auto replaced = replace_file_with_readback(files, *temporary, *target, bytes);
  // After a successful move nothing is left to delete; the answer does not matter.
  if (!replaced) (void)files.delete_file(temporary->text());
  return replaced;
}

}  // namespace kova::audio
