#pragma once
// The names the running desktop is found by in this logon session: the mutex
// "Local\<identifier>" (the Local namespace is the session's own) and the pipe
// "\\.\pipe\<identifier>.<session id>.<user SID>.instance" (pipe names are the whole
// machine's, so the session and the user are part of the name).
#include <string>

namespace kova::platform::win32 {

std::wstring instance_mutex_name(const std::string& identifier);
// Empty when this process's session or user cannot be read.
std::wstring instance_pipe_name(const std::string& identifier);

}  // namespace kova::platform::win32
