// The shipped knowledge files as built into the binary (generated from
// knowledge/data/ by cmake/EmbedFiles.cmake).
#ifndef KNOWLEDGE_EMBEDDED_H_
#define KNOWLEDGE_EMBEDDED_H_

#include <string_view>

#include "base/embedded_file.h"

namespace knowledge {

using Asset = base::EmbeddedFile;

// The shipped file named `path` ("curated.json"), or null.
const Asset* FindAsset(std::string_view path);

}  // namespace knowledge

#endif  // KNOWLEDGE_EMBEDDED_H_
