// Named values attached to one call. gRPC C++ has no per-call value store, so
// the service's entry points create an empty CallContext for every call and
// hand it to the handler's logic; an embedding program or a test can call
// that logic with values of its own, such as the models of a criteria call.
#ifndef HANDLERS_CALL_CONTEXT_H_
#define HANDLERS_CALL_CONTEXT_H_

#include <any>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace handlers {

// Key of the value that ClassifyModelsWithCriteria reads its models from: a
// models::LoadedModelList, held by value or by std::shared_ptr.
inline constexpr std::string_view kModelsKey = "models";

// Belongs to one call; not safe for concurrent use.
class CallContext {
 public:
  // Stores `value` under `key`, replacing any earlier value.
  void SetValue(std::string_view key, std::any value) { values_.insert_or_assign(std::string(key), std::move(value)); }

  // The value under `key`, or nullptr when there is none.
  const std::any* Value(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, std::any, std::less<>> values_;
};

}  // namespace handlers

#endif  // HANDLERS_CALL_CONTEXT_H_
