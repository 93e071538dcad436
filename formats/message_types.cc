/*
 * Gives protobuf's JSON conversion one shared type resolver and the type URLs that it looks up.
 */
#include "formats/message_types.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/util/type_resolver_util.h>

namespace formats {
namespace {

constexpr std::string_view kTypeUrlPrefix = "type.googleapis.com";

}  // namespace

google::protobuf::util::TypeResolver* GeneratedTypes() {
  // Initialised once even if threads make the first call together, and never deleted, so the
  // pointer stays valid.
  static google::protobuf::util::TypeResolver* const resolver =
      google::protobuf::util::NewTypeResolverForDescriptorPool(std::string(kTypeUrlPrefix),
                                                               google::protobuf::DescriptorPool::generated_pool());
  return resolver;
}

std::string TypeUrlOf(std::string_view fullName) { return std::string(kTypeUrlPrefix) + "/" + std::string(fullName); }

}  // namespace formats
