// A file built into the binary (cmake/EmbedFiles.cmake writes the table):
// served or read without touching the file system, and always the version
// the binary was built with.
#ifndef BASE_EMBEDDED_FILE_H_
#define BASE_EMBEDDED_FILE_H_

#include <string_view>

namespace base {

// Every view points into static storage and stays valid for the life of the
// process.
struct EmbeddedFile {
  std::string_view path;         // the name it is found by, such as "/app.js"
  std::string_view contentType;  // the media type, with its charset for text
  std::string_view body;         // the file's bytes, exactly as in the source tree
  std::string_view etag;         // a strong ETag with its quotes, from the SHA-256 of the body
};

}  // namespace base

#endif  // BASE_EMBEDDED_FILE_H_
