#pragma once
// The application's URI scheme: the embedded page and the parked large answers.
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

void register_app_scheme(ShellApp& app, WebKitWebContext* context, const PageAssetSet& assets);

// The content-security policy of every page file: its own scripts and styles, data: images.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

}  // namespace quarvel::shell
