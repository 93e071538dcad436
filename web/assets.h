// The web page's files, built into the binary: each file of web/page/ is
// turned into bytes of a generated source at build time, so the page is
// served without reading any file and always matches the binary.
#ifndef WEB_ASSETS_H_
#define WEB_ASSETS_H_

#include <string_view>

namespace web {

// One file of the page, as served. Every view points into static storage
// and stays valid for the life of the process.
struct Asset {
  std::string_view path;         // the request path that serves it, such as "/app.js"
  std::string_view contentType;  // the Content-Type header value, with its charset
  std::string_view body;         // the file's bytes, exactly as in the source tree
  std::string_view etag;         // a strong ETag with its quotes, from the SHA-256 of the body
};

// The asset served at `path` ("/" is the page itself, "/app.js", "/style.css");
// null when none. `path` is compared exactly: the caller removes any query.
const Asset* FindAsset(std::string_view path);

}  // namespace web

#endif  // WEB_ASSETS_H_
