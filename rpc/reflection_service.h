// Server reflection (grpc.reflection.v1 and grpc.reflection.v1alpha) answering
// from the process's generated descriptor pool.
//
// Both versions have the same messages field for field, so one template
// serves both and they answer alike. gRPC 1.51's own v1alpha service is not
// used: it reuses one answer message for the whole stream, so a second
// request of the same kind on a stream gets the first one's files again; and
// as a synchronous service it could not be told to end a stream that waits
// for its client, which would hold the server's stop for ever. Each stream
// here is a callback reactor that takes part in the host's OpenStreams.
//
// The generated descriptor pool drops the fields' JSON names; the files sent
// carry them again, as protoc writes them, so that clients formatting JSON
// from the served schema use the same names as clients built from the .proto.
#ifndef RPC_REFLECTION_SERVICE_H_
#define RPC_REFLECTION_SERVICE_H_

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

#include <google/protobuf/descriptor.h>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "rpc/open_streams.h"

namespace rpc {

// The generated types of one version of the reflection schema.
template <typename ServiceT, typename RequestT, typename ResponseT, typename ExtensionRequestT,
          typename ExtensionNumberResponseT, typename ListServiceResponseT>
struct ReflectionSchema {
  using Service = ServiceT;
  using Request = RequestT;
  using Response = ResponseT;
  using ExtensionRequest = ExtensionRequestT;
  using ExtensionNumberResponse = ExtensionNumberResponseT;
  using ListServiceResponse = ListServiceResponseT;
};

namespace v1 = grpc::reflection::v1;
namespace v1alpha = grpc::reflection::v1alpha;
using ReflectionV1 =
    ReflectionSchema<v1::ServerReflection::CallbackService, v1::ServerReflectionRequest, v1::ServerReflectionResponse,
                     v1::ExtensionRequest, v1::ExtensionNumberResponse, v1::ListServiceResponse>;
using ReflectionV1Alpha = ReflectionSchema<v1alpha::ServerReflection::CallbackService, v1alpha::ServerReflectionRequest,
                                           v1alpha::ServerReflectionResponse, v1alpha::ExtensionRequest,
                                           v1alpha::ExtensionNumberResponse, v1alpha::ListServiceResponse>;

template <typename Schema>
class ReflectionService final : public Schema::Service {
 public:
  // Streams join `streams`, which must outlive this service.
  explicit ReflectionService(OpenStreams* streams);

  // Names of the server's services, as the server keeps them; the list must
  // outlive this service. Until it is set, listing answers NOT_FOUND.
  void SetServiceList(const std::vector<std::string>* services);

  // Answers each request of the stream with one response, in order, and
  // ends with OK when the client has no more. When the server stops, the
  // stream ends with UNAVAILABLE once the answer in flight, if any, is sent.
  grpc::ServerBidiReactor<typename Schema::Request, typename Schema::Response>* ServerReflectionInfo(
      grpc::CallbackServerContext* context) override;

 private:
  class Stream;
  using Response = typename Schema::Response;

  Response answer(const typename Schema::Request& request) const;

  grpc::Status listServices(typename Schema::ListServiceResponse* response) const;
  grpc::Status fileByName(const std::string& fileName, Response* response) const;
  grpc::Status fileContainingSymbol(const std::string& symbol, Response* response) const;
  grpc::Status fileContainingExtension(const typename Schema::ExtensionRequest& request, Response* response) const;
  grpc::Status allExtensionNumbers(const std::string& type, typename Schema::ExtensionNumberResponse* response) const;
  // Adds the file and, transitively, the files it imports, each once.
  void addFileWithDependencies(const google::protobuf::FileDescriptor* file, Response* response,
                               std::unordered_set<std::string>* seen) const;

  OpenStreams* const streams_;
  const google::protobuf::DescriptorPool* const pool_;
  // Set once after the server has started; calls read it concurrently.
  std::atomic<const std::vector<std::string>*> services_{nullptr};
};

extern template class ReflectionService<ReflectionV1>;
extern template class ReflectionService<ReflectionV1Alpha>;

}  // namespace rpc

#endif  // RPC_REFLECTION_SERVICE_H_
