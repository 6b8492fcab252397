/*
 * Creates files under names that did not exist before and moves bytes through their open handles.
 * Both creators draw a random suffix, ask for a new file only and draw again on a name clash; the
 * staged one works inside a held temporary folder, the other on a path the caller composes.
 * Writing advances the handle's position, so reading back starts with a seek to the beginning.
 */
#include "update/staged_file.h"

#include <cstdint>
#include <vector>

#include "platform/held_folders.h"
#include "platform/http.h"
#include "platform/paths.h"
#include "platform/sys_error.h"
#include "storage/own_folders.h"

namespace kova::update {
namespace {

constexpr std::string_view kNameAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

}  // namespace

Result<std::unique_ptr<VerifiedComponentPackage>> create_staged_file(platform::FileSystem& files,
                                                                     platform::Environment& environment,
                                                                     platform::Random& random,
                                                                     std::string_view prefix) {
  auto folder = environment.temp_folder();
  if (!folder) return fail(platform::os_error_text(folder.error()));
  // Made in the temporary folder held as the program's own root: the folder swapped
  // for a link refuses the file, which never lands at the link's target.
  auto held = platform::HeldFolders::hold_root(files, *folder, false, storage::kOwnFolderLinked);
  if (!held) return std::unexpected(held.error());
  std::string name;
  // Only a starting value: the loop's first pass replaces it.
  platform::SysResult<platform::FileHandle> handle = std::unexpected(platform::SysError{});
  for (int attempt = 0; attempt < 8; ++attempt) {
    name = std::string(prefix) + random_name_suffix(random, 6);
    handle = files.open_file_at(held->folder(), name, {.read = true, .write = true}, {},
                                platform::Disposition::create_new);
    // A taken name is the one failure worth another draw; any other ends the loop at once. After
    // eight clashes the last error is reported.
    if (handle || handle.error().code != platform::win32::kFileExists) break;
  }
  if (!handle) return fail(platform::os_error_text(handle.error()));
  return std::make_unique<VerifiedComponentPackage>(files, *handle, platform::paths::join(*folder, name));
}

Result<RandomNamedFile> create_random_named_file(platform::FileSystem& files, platform::Random& random,
                                                 std::string_view stem, std::string_view extension) {
  std::string path;
  platform::SysResult<platform::FileHandle> handle = std::unexpected(platform::SysError{});
  for (int attempt = 0; attempt < 8; ++attempt) {
    // The stem carries the folder too, since the joined text is opened as a path as it stands.
    path = std::string(stem) + random_name_suffix(random, 6) + std::string(extension);
    handle = files.create_new_temporary(path);
    if (handle || handle.error().code != platform::win32::kFileExists) break;
  }
  if (!handle) return fail(platform::os_error_text(handle.error()));
  return RandomNamedFile{*handle, std::move(path)};
}

Result<void> write_all(platform::FileSystem& files, platform::FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = files.write(file, bytes);
    if (!written) return fail(platform::os_error_text(written.error()));
    // Without this a write that takes nothing would repeat forever.
    if (*written == 0) return fail("写入返回 0 字节");
    // A write may take fewer bytes than offered: 6 of 10 leave the last 4 for the next pass.
    bytes.remove_prefix(*written);
  }
  return {};
}

Result<std::string> read_all(platform::FileSystem& files, platform::FileHandle file) {
  if (auto start = files.seek(file, 0, platform::SeekFrom::begin); !start)
    return fail(platform::os_error_text(start.error()));
  std::string out;
  std::vector<char> piece(platform::kHttpReadLimit);
  while (true) {
    auto read = files.read(file, piece);
    if (!read) return fail(platform::os_error_text(read.error()));
    if (*read == 0) return out;
    out.append(piece.data(), *read);
  }
}

std::string random_name_suffix(platform::Random& random, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  random.fill(bytes);
  std::string out;
  // The remainder keeps the index inside the 62 characters: byte 200 gives 200 - 3 * 62 = 14, the
  // letter o.
  for (std::uint8_t b : bytes) out += kNameAlphabet[b % kNameAlphabet.size()];
  return out;
}

}  // namespace kova::update
