#pragma once
// Process Lasso, an outside process manager that would fight the governor's
// policies: finding its running components, and closing only its own executables in
// its own folders. A program elsewhere that merely shares a name is listed, never
// touched.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "json/record.h"
#include "platform/platform.h"

namespace kova::games::governor {

inline constexpr const char* kProcessLassoService = "ProcessGovernor";
inline constexpr const char* kNothingSafeToClose = "未找到可安全关闭的 Process Lasso 官方组件";
inline constexpr const char* kNotFullyClosed = "Process Lasso 未能完全关闭";
inline constexpr const char* kCheckServiceHint = "；请检查服务权限或是否被自动重启";

struct ProcessLassoComponent {
  std::uint32_t pid = 0;
  std::string name;                 // as the process listing reports it
  std::optional<std::string> path;  // confirmed full image path
  bool closeable = false;
  // Shown only (not in the record's text form): why the path could not be confirmed,
  // when the look at its file failed.
  std::optional<std::string> path_error;

  bool operator==(const ProcessLassoComponent&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using C = ProcessLassoComponent;
    return record<C>("ProcessLassoComponent", field("pid", &C::pid), field("name", &C::name),
                     optional_field("path", &C::path), field("closeable", &C::closeable));
  }
};

// Written as text (json::encode) its members keep this order; its value form for the
// resident status is process_lasso_status_value.
struct ProcessLassoStatus {
  bool detected = false;
  bool closeable = false;
  std::vector<ProcessLassoComponent> components;  // by pid ascending

  bool operator==(const ProcessLassoStatus&) const = default;
  static auto json_record() {
    using namespace kova::json;
    using S = ProcessLassoStatus;
    return record<S>("ProcessLassoStatus", field("detected", &S::detected), field("closeable", &S::closeable),
                     field("components", &S::components));
  }
};

// A JSON object whose members sort by key: "closeable", "name", "path" (null when
// absent), "path_error" (only when the look at the path failed), "pid".
json::Value serialize_process_lasso_component(const ProcessLassoComponent& component);
json::Value process_lasso_status_value(const ProcessLassoStatus& status);

// "processlasso.exe" or "processgovernor.exe", A-Z compared without case, nothing
// trimmed.
bool is_process_lasso_executable_name(std::string_view name);
// An official location of a closeable component: its own file name in a
// "processlasso64" folder, or in a "process lasso" folder under Program Files.
bool is_process_lasso_path(std::string_view path);

// The executable named in a service command line: the first double-quoted part whose
// file name qualifies (an unmatched quote runs to the line's end), else the first
// white-space token, its outer quotes removed, whose file name qualifies.
std::optional<std::string> find_process_lasso_in_quoted_parts(std::string_view command_line);
std::optional<std::string> find_process_lasso_in_tokens(std::string_view command_line);

// Never fails: every failed query only removes information, and a failed look at a
// component's file says so in its `path_error`.
ProcessLassoStatus detect_process_lasso(platform::Platform& platform);
// Stops the service and ends the closeable components, then checks up to 6 times,
// 250 ms apart, that they are gone. With nothing closeable, a component whose file
// could not be looked at is the answer's failure.
Result<ProcessLassoStatus> close_process_lasso(platform::Platform& platform);

}  // namespace kova::games::governor
