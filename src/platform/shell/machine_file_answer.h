#pragma once
// The asset route's answer, whichever transport asked: a machine file the asset
// scope allows, whole or by the request's Range.
#include <string_view>

#include "platform/files.h"
#include "platform/shell.h"
#include "platform/shell/http_message.h"

namespace kova::platform::shell {

// A short text answer: the text and a line end, as plain UTF-8.
HttpResponse text_response(int status, std::string_view text);

// `path` is the machine path the page named; without `files` nothing is served.
HttpResponse machine_file_response(FileSystem* files, const AssetScope& scope, const HttpRequest& request,
                                   std::string_view path);

}  // namespace kova::platform::shell
