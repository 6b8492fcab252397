#include "games/library/game_library.h"

#include <set>
#include <string_view>

#include "core/text.h"
#include "games/game_path.h"
#include "platform/paths.h"
#include "storage/data_folder.h"
#include "storage/json_document.h"
#include "storage/presence.h"
#include "storage/file_removal.h"

namespace kova::games {
namespace {

struct GameLibraryFile {
  std::uint32_t schema_version = 1;
  std::vector<GameEntry> games;

  static auto json_record() {
    using F = GameLibraryFile;
    return json::record<F>("GameLibraryFile", json::field("schema_version", &F::schema_version),
                           json::field("games", &F::games));
  }
};

bool blank(std::string_view s) { return text::trim_unicode_space(s).empty(); }

// The path's text lower-cased in ASCII, after invalid UTF-8 became U+FFFD.
std::string path_key(std::string_view path) { return text::ascii_lower(text::sanitize_utf8(path)); }

Result<std::string> library_path(GamesContext& context) {
  return storage::data_file_path(context.platform.environment, kLibraryFileName);
}

std::optional<std::string> legacy_library_path(GamesContext& context) {
  auto exe = context.platform.children.current_executable();
  if (!exe) return std::nullopt;
  auto folder = platform::paths::parent(*exe);
  if (!folder) return std::nullopt;
  return platform::paths::join(*folder, kLegacyLibraryFileName);
}

// Whether anything is at `path`; a query that fails is the failure, with `prefix`, never
// "no library": an empty list read from it would be saved over the user's games.
Result<bool> file_exists(GamesContext& context, const std::string& path, const char* prefix) {
  auto present = storage::entry_present(context.platform.files, path);
  if (!present) return fail(prefix + platform::os_error_text(present.error()));
  return *present;
}

Result<std::string> read_text(GamesContext& context, const std::string& path, const char* prefix) {
  auto text = context.platform.files.read_file(path);
  if (!text) return fail(prefix + platform::os_error_text(text.error()));
  return std::move(*text);
}

Result<std::vector<GameEntry>> migrate_legacy_library(GamesContext& context, const std::string& path,
                                                      const std::string& legacy) {
  auto legacy_text = read_text(context, legacy, "读取旧游戏库失败: ");
  if (!legacy_text) return std::unexpected(legacy_text.error());
  auto legacy_games = parse_game_library(*legacy_text);
  if (!legacy_games) return std::unexpected(legacy_games.error());
  if (auto written = write_game_library_file(context, path, legacy_games->games); !written) {
    return std::unexpected(written.error());
  }
  auto back = read_text(context, path, "迁移后回读游戏库失败: ");
  if (!back) return std::unexpected(back.error());
  auto reread = parse_game_library(*back);
  if (!reread) return std::unexpected(reread.error());
  if (game_library_entries_differ(reread->games, legacy_games->games)) {
    return fail("迁移后的游戏库内容与旧库不一致");
  }
  if (auto archived = archive_legacy_game_library(context, legacy); !archived) {
    return std::unexpected(archived.error());
  }
  return std::move(legacy_games->games);
}

}  // namespace

Result<std::vector<GameEntry>> load_game_library(GamesContext& context) {
  auto path = library_path(context);
  if (!path) return std::unexpected(path.error());
  auto present = file_exists(context, *path, "读取游戏库失败: ");
  if (!present) return std::unexpected(present.error());
  if (*present) {
    auto text = read_text(context, *path, "读取游戏库失败: ");
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_game_library(*text);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->bare_array) {
      if (auto saved = write_game_library_file(context, *path, parsed->games); !saved) {
        return std::unexpected(saved.error());
      }
    }
    return std::move(parsed->games);
  }
  const auto legacy = legacy_library_path(context);
  if (!legacy) return std::vector<GameEntry>{};
  auto legacy_present = file_exists(context, *legacy, "读取旧游戏库失败: ");
  if (!legacy_present) return std::unexpected(legacy_present.error());
  if (!*legacy_present) return std::vector<GameEntry>{};
  return migrate_legacy_library(context, *path, *legacy);
}

Result<void> save_game_library(GamesContext& context, const std::vector<GameEntry>& games) {
  auto path = library_path(context);
  if (!path) return std::unexpected(path.error());
  return write_game_library_file(context, *path, games);
}

Result<void> write_game_library_file(GamesContext& context, const std::string& path,
                                     const std::vector<GameEntry>& games) {
  if (auto valid = validate_game_library(games); !valid) return valid;
  return storage::write_json_atomic(context.writer, path, GameLibraryFile{1, games});
}

Result<ParsedLibrary> parse_game_library(std::string_view text) {
  constexpr const char* kPrefix = "游戏库 JSON 无法解析: ";
  auto value = json::parse(text);
  if (!value) return fail(kPrefix + value.error().message);
  ParsedLibrary parsed;
  // Untagged: the versioned document first, then the bare array; neither message
  // of the attempts is kept.
  if (auto file = json::decode<GameLibraryFile>(*value)) {
    if (file->schema_version != 1) {
      return fail("不支持的游戏库 schema_version " + std::to_string(file->schema_version));
    }
    parsed.games = std::move(file->games);
  } else if (auto bare = json::decode<std::vector<GameEntry>>(*value)) {
    parsed.games = std::move(*bare);
    parsed.bare_array = true;
  } else {
    return fail(std::string(kPrefix) + "data did not match any variant of untagged enum LibraryDocument");
  }
  if (auto valid = validate_game_library(parsed.games); !valid) return std::unexpected(valid.error());
  return parsed;
}

Result<void> validate_game_library(const std::vector<GameEntry>& games) {
  std::set<std::string_view> ids;
  std::set<std::string> paths;
  for (const auto& game : games) {
    if (blank(game.id) || !ids.insert(game.id).second) return fail("游戏库包含空 ID 或重复 ID");
    if (blank(game.name) || blank(game.process_name)) {
      return fail("游戏 " + game.id + " 的名称或进程名为空");
    }
    const auto extension = game_path_extension(game.exe_path);
    if (!extension.present || !text::is_valid_utf8(extension.text) ||
        !text::equal_ignoring_ascii_case(extension.text, "exe")) {
      return fail("游戏 " + game.name + " 的路径不是 .exe");
    }
    if (!paths.insert(path_key(game.exe_path)).second) return fail("游戏库包含重复的可执行文件路径");
  }
  return {};
}

Result<void> archive_legacy_game_library(GamesContext& context, const std::string& legacy_path) {
  const std::string archive = legacy_path + kLegacyArchiveSuffix;
  auto archived = file_exists(context, archive, "归档旧游戏库失败: ");
  if (!archived) return std::unexpected(archived.error());
  if (*archived) {
    if (auto removed = storage::delete_own_file(context.platform, archive); !removed) {
      return fail(removed.error().message);
    }
  }
  if (auto moved = storage::rename_own_file(context.platform, legacy_path, archive, true); !moved) {
    return fail("归档旧游戏库失败: " + moved.error().message);
  }
  return {};
}

bool game_library_entries_differ(const std::vector<GameEntry>& a, const std::vector<GameEntry>& b) {
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].enable_prelaunch != b[i].enable_prelaunch || a[i].id != b[i].id || a[i].name != b[i].name ||
        !same_game_path(a[i].exe_path, b[i].exe_path) || a[i].process_name != b[i].process_name) {
      return true;
    }
  }
  return false;
}

}  // namespace kova::games
