#pragma once
// The component update's managed state: one mutex over the status last reported,
// the manifest the last check accepted, and the verified package an install may use.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/files.h"
#include "update/component_manifest.h"
#include "update/component_status.h"

namespace kova::update {

// A staged package file, created new and kept open; whoever holds it owns the file:
// letting go closes the handle and deletes the file.
class VerifiedComponentPackage {
 public:
  VerifiedComponentPackage(platform::FileSystem& files, platform::FileHandle handle, std::string path)
      : files_(files), handle_(handle), path_(std::move(path)) {}
  ~VerifiedComponentPackage();
  VerifiedComponentPackage(const VerifiedComponentPackage&) = delete;
  VerifiedComponentPackage& operator=(const VerifiedComponentPackage&) = delete;
  const std::string& path() const { return path_; }
  platform::FileHandle handle() const { return handle_; }

 private:
  platform::FileSystem& files_;
  platform::FileHandle handle_;
  std::string path_;
};

struct LivePlayerUpdateState {
  std::mutex mutex;
  ComponentUpdateStatus status = unconfigured_component_status();
  std::optional<Manifest> manifest;
  std::unique_ptr<VerifiedComponentPackage> verified_package;
};

}  // namespace kova::update
