// The files of the page built into the binary, by path.
#ifndef WEB_ASSETS_H_
#define WEB_ASSETS_H_

#include <string_view>

namespace web {

struct Asset {
  std::string_view path, contentType, body;
};

// The asset served at `path` ("/" for the page); null when there is none.
const Asset* FindAsset(std::string_view path);

}  // namespace web

#endif  // WEB_ASSETS_H_
