// The size limit of the service's messages, shared by the service, its
// clients and their tests.
#ifndef MODELS_MESSAGE_LIMITS_H_
#define MODELS_MESSAGE_LIMITS_H_

#include <cstddef>

namespace models {

// Largest message the service accepts or sends, in bytes (50 MiB).
inline constexpr size_t kMaxMessageBytes = 52428800;

}  // namespace models

#endif  // MODELS_MESSAGE_LIMITS_H_
