/*
 * Answers the web view's two custom schemes: one serves the application's bundled assets, the
 * other local media. Assets are resolved and answered at once on the calling loop. Media requests
 * go to the media server's thread for the handler and come back through the main queue, since
 * WebKit requests must be finished on the main thread. Both paths end in the same helper, which
 * turns a stream, a status and headers into a WebKit response.
 */
#include "platform/linux/shell/schemes.h"

#include <libsoup/soup.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/linux/shell/media_server.h"
#include "platform/linux/shell/media_stream.h"
#include "shell/assets.h"

namespace zvk::gtk {

namespace {

constexpr const char* kAppScheme = "zvk-app";
constexpr const char* kMediaScheme = "zvk-media";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Takes the stream.
void finish_with_stream(WebKitURISchemeRequest* request, int status, GInputStream* stream, std::uint64_t size,
                        const Headers& headers) {
  // The response takes its own reference to the stream, so the one handed in is dropped at the
  // end.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    soup_message_headers_append(map, name.c_str(), value.c_str());
    // WebKit keeps the content type apart from the header map, so it is set in both.
    if (base::iequals_ascii(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  // Takes ownership of `map`, which is why it is not released here.
  webkit_uri_scheme_response_set_http_headers(response, map);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish_with(WebKitURISchemeRequest* request, int status, std::string body, const Headers& headers) {
  // The text moves to the heap so that the stream can read it without a copy; it is deleted when
  // the last reference to the bytes goes, which may be long after this function returns.
  auto* owned = new std::string(std::move(body));
  gsize size = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  finish_with_stream(request, status, stream, size, headers);
}

}  // namespace

// The callbacks hold a bare `this`, so this object must outlive the context's use of the schemes.
void Schemes::register_on(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kMediaScheme);
  // Pages come from the other scheme and are thus of another origin; this lets them make
  // cross-origin requests for media.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kMediaScheme);
  webkit_web_context_register_uri_scheme(
      context, kAppScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Schemes*>(self)->serve_app(request); }, this,
      nullptr);
  webkit_web_context_register_uri_scheme(
      context, kMediaScheme,
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Schemes*>(self)->serve_media(request); }, this,
      nullptr);
}

void Schemes::serve_app(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = parsed ? g_uri_get_path(parsed) : "";
  // Only after the copies above, as the getters return pointers into the parsed URI.
  if (parsed) g_uri_unref(parsed);
  std::optional<AssetProvider::Resolved> asset;
  if (host == "localhost" && config_.assets) asset = config_.assets->resolve(path);
  if (!asset) {
    // Ends the load as failed, not as a page with status 404.
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  Headers headers{{"Content-Type", std::string(content_type_for(asset->key))}};
  if (asset->key.ends_with(".html")) {
    // The policy goes with HTML pages only. The builder gets the media origin because its port is
    // chosen at run time; with no builder the configured policy is used as it is.
    headers.emplace_back("Content-Security-Policy",
                         page_policy_ ? page_policy_(config_, asset->key, media_.origin()) : config_.security_policy);
  }
  finish_with(request, 200, std::move(asset->bytes), headers);
}

void Schemes::serve_media(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::string prefix = std::string(kMediaScheme) + "://";
  LocalMediaRequest req;
  req.method = webkit_uri_scheme_request_get_http_method(request);
  req.path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* range = soup_message_headers_get_one(headers, "Range")) req.range = range;
  }
  // Keeps the request alive until the posted answer has finished it and drops this reference.
  g_object_ref(request);
  auto respond = [this, request](LocalMediaResponse response) {
    main_queue_.post([request, response = std::move(response)]() mutable {
      if (response.part) {
        // Read before the part is moved: the order in which arguments are evaluated is not fixed,
        // so reading it within the call could see a moved-from part.
        std::uint64_t length = response.part->length;
        finish_with_stream(request, response.status, media_part_stream_new(std::move(*response.part)), length,
                           response.headers);
      } else {
        finish_with(request, response.status, std::move(response.body), response.headers);
      }
      g_object_unref(request);
    });
  };
  // Even this answer goes through the main queue, so the request is finished by the same steps and
  // its reference released.
  if (!media_.handler()) return respond(LocalMediaResponse{404, {}, {}});
  // The handler may wait for a lookup and an open: not on this loop.
  media_.post([handler = media_.handler(), req = std::move(req), respond]() mutable {
    handler(std::move(req), std::move(respond));
  });
}

}  // namespace zvk::gtk
