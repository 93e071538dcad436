// GET / and the page's assets on the HTTP face: the files built into the
// binary, looked up by path.
#ifndef HTTP_PAGE_ROUTES_H_
#define HTTP_PAGE_ROUTES_H_

#include <memory>
#include <string_view>

#include "http/api.h"

namespace http {

// The built-in file at `path` ("/" is the page itself) as a reply; null when
// there is none.
std::unique_ptr<Reply> PageReply(std::string_view path);

}  // namespace http

#endif  // HTTP_PAGE_ROUTES_H_
