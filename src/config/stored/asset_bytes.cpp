// The front end's rows as the Windows build stores them: the plain bytes.
#include "config/asset_table.h"

namespace kova::config {

std::optional<std::string> asset_bytes(const AssetRow& row) {
  return std::string(reinterpret_cast<const char*>(row.data.data()), row.data.size());
}

}  // namespace kova::config
