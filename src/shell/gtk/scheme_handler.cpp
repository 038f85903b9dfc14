// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/gtk/scheme_handler.h"

#include <libsoup/soup.h>

namespace quarvel::shell {

namespace {

// Serves the application's custom URI scheme from an in-memory page asset set. register_app_scheme
// gives WebKit a heap SchemeData that points at the assets, and WebKit then calls on_request for
// each request on that scheme. on_request rejects any URI outside kAppOrigin, resolves the path to
// an asset, and passes its bytes to finish. finish wraps the bytes in a memory stream and adds the
// content type, content-security policy and nosniff headers. Failures go back through
// finish_error. The assets are held only by pointer, so the set must outlive the web context.
struct SchemeData {
  const PageAssetSet* assets;
};

// Every failure, including a foreign host, is reported as G_IO_ERROR_NOT_FOUND carrying the given
// text, and the GError is freed once it has been handed over.
void finish_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The declared length is the GBytes size, so the stream and the response length always agree. The
// type is set on the response and also as a Content-Type header, next to the policy and nosniff
// headers.
void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These unrefs drop only this function's own references; WebKit keeps its own for as long as it
  // reads the response.
  g_object_unref(response);
  g_object_unref(stream);
}

void on_request(WebKitURISchemeRequest* request, gpointer user_data) {
  auto* data = static_cast<SchemeData*>(user_data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view uri_view = uri ? uri : "";
  if (!uri_view.starts_with(std::string(kAppOrigin) + "/") && uri_view != kAppOrigin) {
    finish_error(request, "unknown host");
    return;
  }

  auto asset = resolve_asset(*data->assets, path);
  if (!asset) {
    finish_error(request, "asset not found: " + path);
    return;
  }
  // The asset bytes are moved into a heap vector whose lifetime passes to the GBytes. The free
  // function deletes the vector when the last reference goes, so the data stays valid while WebKit
  // still reads the stream.
  auto* body = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, body);
  std::string type(content_type_for(asset->key));
  finish(request, bytes, type.c_str());
  g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, const PageAssetSet& assets) {
  auto* data = new SchemeData{&assets};  // lives as long as the context
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, data,
                                         [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
}

}  // namespace quarvel::shell
