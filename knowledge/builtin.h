// The knowledge files shipped with the service, compiled into the binary:
// what `-knowledge builtin` loads.
#ifndef KNOWLEDGE_BUILTIN_H_
#define KNOWLEDGE_BUILTIN_H_

#include <vector>

#include "knowledge/knowledge.h"

namespace knowledge {

// The shipped files in load order (the imported catalogue, then the curated
// file, which wins where both speak); each path is "builtin:NAME".
std::vector<FileText> BuiltinKnowledgeFiles();

}  // namespace knowledge

#endif  // KNOWLEDGE_BUILTIN_H_
