#include "update/live_player_update.h"

namespace kova::update {

VerifiedComponentPackage::~VerifiedComponentPackage() {
  // Closing first: Windows deletes no file that a handle without delete sharing holds.
  (void)files_.close(handle_);
  (void)files_.delete_file(path_);
}

}  // namespace kova::update
