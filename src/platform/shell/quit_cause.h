#pragma once
// Why the system asks the application to end: a user's or a program's request (a
// terminal, a service manager, the console's Ctrl+C), or the end of the user's
// Windows session (sign-out, shut-down, restart), which the application must never
// hold back.
namespace kova::platform::shell {

enum class QuitCause { request, session_end };

}  // namespace kova::platform::shell
