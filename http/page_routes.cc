/*
 * Copies a built-in asset's type and bytes into a Reply, whose default status of 200 stands.
 */
#include "http/page_routes.h"

#include "web/assets.h"

namespace http {

std::unique_ptr<Reply> PageReply(std::string_view path) {
  const web::Asset* asset = web::FindAsset(path);
  // The session turns a page handler's null into its 404.
  if (asset == nullptr) return nullptr;
  auto reply = std::make_unique<Reply>();
  reply->contentType = std::string(asset->contentType);
  reply->body = std::string(asset->body);
  return reply;
}

}  // namespace http
