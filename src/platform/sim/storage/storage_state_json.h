/*
 * Maps the storage records to JSON objects, one Record specialisation per type, each listing its
 * keys beside the members they fill. `field_or` also gives the value for a key that may be left
 * out; `field` has none to give. The keys are spelled out apart from the C++ names, so renaming a
 * member leaves the state file's format alone.
 */
#pragma once
// The state file's form of the machine's storage.
#include "json/json.h"
#include "platform/sim/storage/sim_storage_state.h"

namespace kova::json {

template <>
struct Record<platform::sim::SimVolume> {
  static auto layout() {
    using V = platform::sim::SimVolume;
    return record<V>("SimVolume", field("letter", &V::letter), field("free_bytes", &V::free_bytes),
                     field_or("read_only", &V::read_only, false),
                     field_or("write_delay_ms", &V::write_delay_ms, 0));
  }
};

// `host_path` is the key made when the tag is recorded, relative to the drive root for entries
// under it.
template <>
struct Record<platform::sim::SimReparsePoint> {
  static auto layout() {
    using R = platform::sim::SimReparsePoint;
    return record<R>("SimReparsePoint", field("host_path", &R::host_path), field("tag", &R::tag));
  }
};

template <>
struct Record<platform::sim::SimAccessRule> {
  static auto layout() {
    using R = platform::sim::SimAccessRule;
    return record<R>("SimAccessRule", field("host_path", &R::host_path), field("readers", &R::readers));
  }
};

template <>
struct Record<platform::sim::SimWriteRule> {
  static auto layout() {
    using R = platform::sim::SimWriteRule;
    return record<R>("SimWriteRule", field("host_path", &R::host_path), field("writers", &R::writers));
  }
};

// No member has a fallback: a hold means nothing without its folder, its code and its end. The end
// is a moment, not a remaining length.
template <>
struct Record<platform::sim::SimFolderHold> {
  static auto layout() {
    using H = platform::sim::SimFolderHold;
    return record<H>("SimFolderHold", field("host_path", &H::host_path), field("code", &H::code),
                     field("until_filetime", &H::until_filetime));
  }
};

// An empty object is a complete record: exit code 0, installs, no hold.
template <>
struct Record<platform::sim::SimWebView2Installer> {
  static auto layout() {
    using I = platform::sim::SimWebView2Installer;
    return record<I>("SimWebView2Installer", field_or("exit_code", &I::exit_code, 0u),
                     field_or("installs", &I::installs, true), field_or("hold", &I::hold, false),
                     field_or("version", &I::version, std::string("120.0.2210.91")));
  }
};

}  // namespace kova::json
