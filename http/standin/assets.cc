// Stands in for the page's assets where the tree has none: a page that says
// so, so that the HTTP face builds and serves "/".
#include "web/assets.h"

namespace web {

const Asset* FindAsset(std::string_view path) {
  static constexpr Asset kPlaceholder = {"/", "text/html; charset=utf-8",
                                         "<!doctype html><title>Model classification</title>"
                                         "<p>The page is not built into this binary.</p>\n"};
  return path == "/" ? &kPlaceholder : nullptr;
}

}  // namespace web
