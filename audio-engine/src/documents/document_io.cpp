/*
 * Moves whole documents between memory and disk through a held folder: a path is checked first,
 * the folder of its entry is then held, and the file steps that follow name entries inside that
 * folder. A write fills a temporary file, renames it over the target and runs the same bounded
 * read on the result to compare it with the input. Failures of the platform layer are turned into
 * engine errors on the way out. No state is kept between calls.
 */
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

EngineResult<void> create_folder_chain(platform::FileSystem& files, const CheckedPath& folder) {
  if (auto made = make_owned_folders(files, folder); !made) return engine_fail(io_error(made.error()));
  return {};
}

EngineResult<std::string> read_document_in(platform::FileSystem& files, OwnedFolder& folder, std::string_view name) {
  auto opened = folder.open(name, platform::FileRights{.read = true}, kShareAll, platform::Disposition::open_existing);
  if (!opened) return engine_fail(io_error(opened.error()));
  OpenFile file(files, *opened);
  // One byte more than the limit tells a full document from one that is too large: a file of 70000
  // bytes stops the loop at 65537 and is refused, while one of exactly 65536 ends on a read of 0
  // and passes.
  std::string bytes(kDocumentSizeLimit + 1, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so the next one continues at `filled`; a count
  // of 0 is the end of the file.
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

namespace {

// Create the temporary, write, flush, replace the target, read back, compare: every
// step by name in the one held folder.
EngineResult<void> replace_with_readback(platform::FileSystem& files, OwnedFolder& folder, std::string_view temporary,
                                         std::string_view target, std::string_view bytes) {
  // `create_new` fails when the name already exists, so the bytes never go into a file that was
  // there before.
  auto created = folder.open(temporary, platform::FileRights{.write = true}, kShareAll,
                             platform::Disposition::create_new);
  if (!created) return engine_fail(io_error(created.error()));
  {
    OpenFile file(files, *created);
    if (auto written = write_all(files, file.handle(), bytes); !written) return engine_fail(io_error(written.error()));
    if (auto flushed = files.flush(file.handle()); !flushed) return engine_fail(io_error(flushed.error()));
    // Closed explicitly so that a failed close is reported while the target is still untouched.
    if (auto closed = file.close(); !closed) return engine_fail(io_error(closed.error()));
  }
  // A target that leads to another entry is refused before the rename. A failed query is let
  // through, since a first write has no target to ask about.
  if (auto there = folder.attributes(target); there && there->names_another_entry())
    return engine_fail(io_error(platform::SysError{kOwnedPathLinked}));
  if (auto moved = folder.rename(temporary, target, /*replace=*/true); !moved) {
    // The linked-path code keeps its own engine error; other rename failures are reported as
    // "atomic_replace_failed" with the system's error text.
    if (moved.error().code == kOwnedPathLinked) return engine_fail(io_error(moved.error()));
    return engine_fail("atomic_replace_failed", platform::win32_hresult_text(moved.error()));
  }
  auto read_back = read_document_in(files, folder, target);
  if (!read_back) return engine_fail(readback_error(read_back.error()));
  if (read_back->size() != bytes.size() || *read_back != bytes)
    return engine_fail("readback_mismatch", "持久化后回读不同，阻止后续写入");
  return {};
}

}  // namespace

EngineResult<std::string> read_document_bounded(platform::FileSystem& files, std::string path) {
  auto checked = check_safe_path(files, std::move(path));
  if (!checked) return std::unexpected(checked.error());
  auto entry = hold_owned_entry(files, *checked);
  if (!entry) return engine_fail(io_error(entry.error()));
  return read_document_in(files, entry->folder, entry->name);
}

EngineError readback_error(const EngineError& read_error) {
  // The braces take the message first and the code second, the reverse of `engine_fail`. The
  // read's own code is replaced, but its detail stays in the message.
  return EngineError{"替换后不能回读，阻止后续写入：" + engine_error_detail(read_error), "readback_failed"};
}

EngineResult<void> write_document_atomic(platform::FileSystem& files, platform::Random& random,
                                         platform::Processes& processes, std::string path, std::string_view bytes) {
  // The path, the size and the parent are all checked before `hold_owned_entry` may create
  // folders, so a refused request leaves nothing on disk.
  auto target = check_safe_path(files, std::move(path));
  if (!target) return std::unexpected(target.error());
  if (bytes.size() > kDocumentSizeLimit) return engine_fail("document_size", kTooLarge);
  if (!platform::win_path::parent(target->text())) return engine_fail("unsafe_path", "没有父目录");
  // The folder chain is made and held level by level: whatever another program puts in
  // place of a level meanwhile, nothing is made, written or left anywhere else.
  auto entry = hold_owned_entry(files, *target, /*make=*/true);
  if (!entry) return engine_fail(io_error(entry.error()));
  // A fresh name for every write, never reused; its writer's identity lets the
  // start-up sweep take what a crash left.
  const std::string temporary = storage::temporary_file_name(entry->name, storage::current_writer_identity(processes),
                                                             storage::new_uuid_v4(random));
  auto replaced = replace_with_readback(files, entry->folder, temporary, entry->name, bytes);
  // After a successful move nothing is left to delete; the answer does not matter.
  if (!replaced) (void)entry->folder.remove(temporary);
  return replaced;
}

}  // namespace kova::audio
