/*
 * Serves embedded GResource files for requests on the page scheme. Each request's address goes
 * through ResourcePath under the registered prefix, and the bytes are streamed back with a type
 * from ContentType. Every response carries the stored policy, no-store caching and nosniff. The
 * PageSource given at registration lives as long as the scheme and is freed by its destroy
 * callback.
 */
#include "wl/page_scheme.h"

#include <libsoup/soup.h>

#include "wl/page_files.h"

namespace wl {

namespace {

struct PageSource {
  std::string prefix;
  std::string csp;
};

void FinishNotFound(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page file: %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void Serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* page = static_cast<const PageSource*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = ResourcePath(uri, page->prefix);
  // A rejected address and a resource missing from the bundle both finish as not found.
  GBytes* bytes = path ? g_resources_lookup_data(path->c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr) : nullptr;
  if (bytes == nullptr) {
    FinishNotFound(request, uri);
    return;
  }
  std::string type(ContentType(*path));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // With headers of its own the response takes its type from them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool text = type.starts_with("text/") || type == "application/json";
  // Text types and JSON are declared UTF-8, for example "text/css; charset=utf-8"; any other type
  // is sent bare.
  soup_message_headers_replace(headers, "Content-Type", text ? (type + "; charset=utf-8").c_str() : type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", page->csp.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references once the response has been handed to the request.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void RegisterPageScheme(WebKitWebContext* web, const std::string& prefix, const std::string& contentSecurityPolicy) {
  // The scheme is the part of kPageOrigin before its ":", that is "kr4".
  std::string scheme(kPageOrigin.substr(0, kPageOrigin.find(':')));
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), Serve, new PageSource{prefix, contentSecurityPolicy},
                                         [](gpointer data) { delete static_cast<PageSource*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace wl
