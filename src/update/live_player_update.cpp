#include "update/live_player_update.h"

#include "storage/file_removal.h"

namespace kova::update {

VerifiedComponentPackage::~VerifiedComponentPackage() {
  // Closing first: Windows deletes no file that a handle without delete sharing holds.
  (void)files_.close(handle_);
  // Removed in the temporary folder held, as it was made there.
  (void)storage::delete_own_file(files_, path_);
}

}  // namespace kova::update
