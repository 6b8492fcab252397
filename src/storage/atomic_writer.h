#pragma once
// The one way documents and journals reach the disk: the new text goes to a fresh
// temporary sibling, is flushed, replaces the target in one write-through rename and
// is read back byte for byte. The target holds its old content or the new one, never
// a mix. Every failure names the document; temporary siblings that a crash left
// behind are removed the next time their document is written, and, when the writer
// named them after its process, by the start-up sweep once that process has ended
// (storage/temporary_sweep.h). A writer that has the machine's clock waits out a file
// held for a moment by a virus scanner or a sync client (storage/passing_hold.h).
#include <condition_variable>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"
#include "storage/passing_hold.h"
#include "storage/temporary_sweep.h"

namespace kova::storage {

inline constexpr const char* kNoParentFolder = "数据文件路径没有父目录";
inline constexpr const char* kInvalidFileName = "数据文件名无效";
inline constexpr const char* kReplaceFailedPrefix = "原子替换数据文件失败: ";
inline constexpr const char* kReadBackMismatch = "数据文件原子替换后回读不一致";
inline constexpr const char* kShortWrite = "写入数据文件时未能写完全部字节";
inline constexpr const char* kFolderTreeFailed = "无法创建数据文件所在的目录树";

class AtomicWriter {
 public:
  AtomicWriter(platform::FileSystem& files, platform::Directories& directories, platform::Random& random)
      : files_(files), directories_(directories), random_(random) {}
  // The same, naming its temporary files after this process.
  AtomicWriter(platform::FileSystem& files, platform::Directories& directories, platform::Random& random,
               platform::Processes& processes);
  // The process's writer: its temporary files named after this process, and a file
  // held for a moment waited for on the platform's clock.
  explicit AtomicWriter(platform::Platform& platform);

  // Writes `text` as the whole new content of `path`, creating missing folders above
  // it. Two writers of one path in this process take turns, so neither sees the
  // other's bytes in its read-back.
  Result<void> write_text(const std::string& path, std::string_view text);
  // The same for a file the user picked (platform/picked_file.h): no folder is made, a
  // reparse point on the way from the drive down to the file refuses the write, and
  // every folder of the path is held from that check until the temporary file has
  // replaced the file (or is removed), each step made in the held folder itself
  // (platform/held_folders.h).
  Result<void> write_picked_text(const std::string& path, std::string_view text);
  // Creates `folder` with every missing parent; an existing folder is fine.
  Result<void> create_folders(const std::string& folder);

 private:
  class PathLock;
  enum class Target { own, picked };
  Result<void> write_to(const std::string& path, std::string_view text, Target target);
  Result<void> write_locked(const std::string& path, std::string_view text, Target target);
  Result<void> replace_with(const std::string& path, std::string_view text, PassingHoldRetry& holds);
  Result<void> write_picked(const std::string& path, const std::string& folder, std::string_view text);
  Result<void> write_all(platform::FileHandle file, std::string_view text);
  // Whether the open file holds exactly `text`.
  Result<void> reads_back(platform::FileHandle file, std::string_view text);
  bool remove_leftovers(const std::string& folder, const std::string& name, PassingHoldRetry& holds);
  bool remove_leftovers_in(platform::FileHandle folder, const std::string& name, PassingHoldRetry& holds);
  // Whether this process already cleared the document's leftovers (or must again).
  bool leftovers_cleared(const std::string& path);
  void set_leftovers_cleared(const std::string& path, bool cleared);

  platform::FileSystem& files_;
  platform::Directories& directories_;
  platform::Random& random_;
  std::optional<WriterIdentity> identity_;  // names the temporaries when known
  platform::Clock* clock_ = nullptr;         // waits for held files when known
  std::mutex locks_mutex_;
  std::condition_variable lock_released_;
  std::set<std::string> busy_paths_;
  // Documents whose temporary siblings from an earlier run are gone: a crash is the
  // only way to leave one behind, so one sweep per document and process is enough
  // (and never lists a busy folder on every write).
  std::set<std::string> cleared_paths_;
};

}  // namespace kova::storage
