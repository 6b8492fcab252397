#pragma once
// Where a Unix socket lives: its address, and the private folder that holds it.
#include <memory>
#include <string>

#include <sys/un.h>

#include "core/result.h"

namespace kova::platform::posix {

// The address of a socket at `path`. A path too long for a socket address is named
// through an open descriptor of its folder, which lives as long as the address.
struct SocketAddress {
  sockaddr_un un{};
  int folder_fd = -1;
  SocketAddress() = default;
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;
  ~SocketAddress();
};
Result<std::unique_ptr<SocketAddress>> socket_address(const std::string& path);

// Makes `folder` (one level) when missing and leaves it a folder of this user that
// only this user may enter; refuses a non-folder or another user's folder.
Result<void> make_private_folder(const std::string& folder);

}  // namespace kova::platform::posix
