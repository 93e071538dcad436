// The web page's files, built into the binary: each file of web/page/ is
// turned into bytes of a generated source at build time, so the page is
// served without reading any file and always matches the binary.
#ifndef WEB_ASSETS_H_
#define WEB_ASSETS_H_

#include <string_view>

#include "base/embedded_file.h"

namespace web {

// One file of the page, as served.
using Asset = base::EmbeddedFile;

// The asset served at `path` ("/" is the page itself, "/app.js", "/style.css");
// null when none. `path` is compared exactly: the caller removes any query.
const Asset* FindAsset(std::string_view path);

}  // namespace web

#endif  // WEB_ASSETS_H_
