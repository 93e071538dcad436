// The generated message types as protobuf's JSON reader and printer look
// them up: by type URL, through one resolver over the generated pool.
#ifndef FORMATS_MESSAGE_TYPES_H_
#define FORMATS_MESSAGE_TYPES_H_

#include <string>
#include <string_view>

#include <google/protobuf/util/type_resolver.h>

namespace formats {

// The resolver of every generated message type; built once, only read, so
// any number of threads use it at once.
google::protobuf::util::TypeResolver* GeneratedTypes();

// The type URL of the message type named `fullName` ("modelservice.Model").
std::string TypeUrlOf(std::string_view fullName);

}  // namespace formats

#endif  // FORMATS_MESSAGE_TYPES_H_
