#pragma once
// The one way documents and journals reach the disk: the new text goes to a fresh
// temporary sibling, is flushed, replaces the target in one write-through rename and
// is read back byte for byte. The target holds its old content or the new one, never
// a mix. Every failure names the document; temporary siblings that a crash left
// behind before this process first wrote into their folder are removed at their
// document's next write, and, when the writer named them after its process, by the
// start-up sweep once that process has ended (storage/temporary_sweep.h). A writer that has the machine's clock waits out a file
// held for a moment by a virus scanner or a sync client (storage/passing_hold.h).
#include <condition_variable>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

struct OwnPlace;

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
  // it. In an own folder of a writer that knows the environment (storage/own_folders.h)
  // every step is made relative to the held folders, and a link on the way refuses
  // the write before anything is made. Two writers of one path in this process take turns, so neither sees the
  // other's bytes in its read-back.
  Result<void> write_text(const std::string& path, std::string_view text);
  // The same for a file the user picked (platform/picked_file.h): no folder is made, a
  // reparse point on the way from the drive down to the file refuses the write, and
  // every folder of the path is held from that check until the temporary file has
  // replaced the file (or is removed), each step made in the held folder itself
  // (platform/held_folders.h). Meanwhile a note in the data folder names the folder,
  // for the start-up sweep after a crash (storage/picked_save_notes.h).
  Result<void> write_picked_text(const std::string& path, std::string_view text);
  // Creates `folder` with every missing parent; an existing folder is fine. In an own
  // folder (storage/own_folders.h) each level is made and held as write_text makes
  // it, and a link on the way is refused.
  Result<void> create_folders(const std::string& folder);

 private:
  class PathLock;
  enum class Target { own, picked };
  Result<void> write_to(const std::string& path, std::string_view text, Target target);
  Result<void> write_locked(const std::string& path, std::string_view text, Target target);
  Result<void> replace_with(const std::string& path, std::string_view text, PassingHoldRetry& holds);
  Result<void> write_own(const std::string& path, const OwnPlace& place, const std::string& folder,
                         std::string_view text);
  Result<void> write_picked(const std::string& path, const std::string& folder, std::string_view text);
  // What a picked write adds to the steps made in a held folder: a check of the open
  // temporary, and what follows once the temporary no longer exists.
  struct HeldWriteSteps {
    std::function<Result<void>(platform::FileHandle file, const std::string& tmp)> check_open;
    std::function<void()> temporary_gone;
  };
  // The temporary created in the held folder `at` (whose path is `folder`), written,
  // flushed, renamed over `name` and read back, every step relative to `at`.
  Result<void> write_in_held(platform::FileHandle at, const std::string& folder, const std::string& name,
                             std::string_view text, PassingHoldRetry& holds, const HeldWriteSteps& steps);
  // Names `folder` in a note in the data folder before a temporary is made there
  // (storage/picked_save_notes.h): the note's path, none for a writer that has no
  // name of its own or no data folder.
  Result<std::optional<std::string>> note_picked_folder(const std::string& folder);
  Result<void> write_all(platform::FileHandle file, std::string_view text);
  // Whether the open file holds exactly `text`.
  Result<void> reads_back(platform::FileHandle file, std::string_view text);
  using ListFolder = std::function<platform::SysResult<std::vector<platform::DirectoryEntry>>()>;
  using RemoveEntry = std::function<platform::SysResult<void>(const std::string& entry)>;
  // Removes the leftover temporaries of the document `name` in `folder`, which `list`
  // lists (once per folder and process) and `remove` removes from.
  void remove_leftovers(const std::string& folder, const std::string& name, PassingHoldRetry& holds,
                        const ListFolder& list, const RemoveEntry& remove);
  // The leftovers of `name` not yet removed, taken out; false when the folder is not listed.
  bool take_leftovers(const std::string& folder, const std::string& name, std::set<std::string>& out);
  // A temporary of `name` that could not be removed, for the document's next write.
  void keep_leftover(const std::string& folder, const std::string& name, const std::string& entry);

  platform::FileSystem& files_;
  platform::Directories& directories_;
  platform::Random& random_;
  std::optional<WriterIdentity> identity_;  // names the temporaries when known
  platform::Clock* clock_ = nullptr;         // waits for held files when known
  platform::Environment* environment_ = nullptr;  // finds the data folder for notes when known
  std::mutex locks_mutex_;
  std::condition_variable lock_released_;
  std::set<std::string> busy_paths_;
  // The temporary siblings each folder held when this process first wrote into it, by
  // document, until that document's next write removes them: a crash is the only way
  // to leave one behind, so one listing per folder and process is enough (a folder of
  // thousands of documents is never listed once per document).
  using FolderLeftovers = std::map<std::string, std::set<std::string>>;
  std::map<std::string, FolderLeftovers> listed_folders_;
};

}  // namespace kova::storage
