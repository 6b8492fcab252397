// Build-time tool: compresses every file of the front-end folder into one Brotli
// stream (window 22 bits) and writes a C++ source that holds them as a perfect-hash
// table (config/asset_table.h), plus a line of sizes on standard output.
//
//   kova_embed_assets <front-end folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "config/asset_layout.h"

namespace fs = std::filesystem;

namespace {

constexpr int kQuality = 11;
constexpr int kWindowBits = 22;
constexpr std::uint64_t kFirstHashKey = 0x6b6f76612d617373ull;

struct File {
  std::string key;
  std::size_t plain_size = 0;
  std::string stream;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool compress(const std::string& plain, std::string& out) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  out.resize(size);
  if (!BrotliEncoderCompress(kQuality, kWindowBits, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string cpp_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kova_embed_assets <front-end folder> <output .cpp>\n");
    return 2;
  }
  const fs::path root = argv[1];
  std::vector<File> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    File file;
    file.key = "/" + fs::relative(entry.path(), root).generic_string();
    const std::string plain = read_all(entry.path());
    file.plain_size = plain.size();
    if (!compress(plain, file.stream)) {
      std::fprintf(stderr, "kova_embed_assets: cannot compress %s\n", file.key.c_str());
      return 1;
    }
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

  std::vector<std::string> keys;
  for (const File& file : files) keys.push_back(file.key);
  const kova::config::AssetLayout layout = kova::config::lay_out_assets(keys, kFirstHashKey);
  const std::uint64_t hash_key = layout.hash_key;
  const std::vector<std::uint32_t>& displacements = layout.displacements;
  std::vector<const File*> by_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) by_slot[layout.slot_of[i]] = &files[i];

  std::ostringstream out;
  out << "// Written by kova_embed_assets from the front-end folder; do not edit.\n"
         "#include \"config/asset_table.h\"\n\nnamespace kova::config {\nnamespace {\n\n";
  std::vector<std::size_t> offsets;
  std::size_t plain_total = 0, stored_total = 0;
  out << "constexpr std::uint8_t kStreams[] = {";
  std::size_t column = 0;
  for (const File* file : by_slot) {
    offsets.push_back(stored_total);
    stored_total += file->stream.size();
    plain_total += file->plain_size;
    for (const char c : file->stream) {
      out << (column++ % 24 == 0 ? "\n    " : "") << static_cast<unsigned>(static_cast<unsigned char>(c)) << ',';
    }
  }
  if (stored_total == 0) out << "0";
  out << "\n};\n\nconstexpr AssetRow kRows[] = {\n";
  for (std::size_t i = 0; i < by_slot.size(); ++i)
    out << "    {" << cpp_string(by_slot[i]->key) << ", {kStreams + " << offsets[i] << ", "
        << by_slot[i]->stream.size() << "}},\n";
  if (by_slot.empty()) out << "    {\"\", {}},\n";
  out << "};\n\nconstexpr std::uint32_t kDisplacements[] = {";
  for (const std::uint32_t d : displacements) out << d << ',';
  if (displacements.empty()) out << '0';
  out << "};\n\n}  // namespace\n\nAssetTable embedded_asset_table() {\n";
  if (by_slot.empty())
    out << "  return {};\n";
  else
    out << "  return {kRows, " << hash_key << "ull, kDisplacements};\n";
  out << "}\n\n}  // namespace kova::config\n";

  // Written only when it changed, so an unchanged front end rebuilds nothing.
  const std::string text = out.str();
  const fs::path target = argv[2];
  if (!fs::exists(target) || read_all(target) != text) {
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
  }
  std::printf("kova_embed_assets: %zu files, %zu bytes stored as %zu\n", files.size(), plain_total, stored_total);
  return 0;
}
