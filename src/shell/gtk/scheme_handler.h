// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The application's URI scheme: serves the embedded page.
#include "shell/gtk/shell_app.h"

namespace quarvel::shell {

void register_app_scheme(WebKitWebContext* context, const PageAssetSet& assets);

// The content-security policy of every page file: its own scripts and styles, data: images,
// and blob: images (the folder list's thumbnails), which the page may read back.
inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "connect-src 'self' blob:; object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

}  // namespace quarvel::shell
