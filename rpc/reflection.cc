#include "rpc/reflection.h"

#include <grpcpp/impl/server_builder_plugin.h>
#include <grpcpp/impl/server_initializer.h>

#include "rpc/reflection_service.h"

namespace rpc {
namespace {

// Registers one reflection service while the server is built and hands it
// the server's own service list at the end; only a builder plugin gets that
// list.
template <typename Schema>
class ReflectionPlugin final : public grpc::ServerBuilderPlugin {
 public:
  explicit ReflectionPlugin(OpenStreams* streams) : service_(std::make_shared<ReflectionService<Schema>>(streams)) {}

  std::string name() override { return Schema::Request::descriptor()->file()->package(); }
  void InitServer(grpc::ServerInitializer* initializer) override { initializer->RegisterService(service_); }
  void Finish(grpc::ServerInitializer* initializer) override {
    service_->SetServiceList(initializer->GetServiceList());
  }
  void ChangeArguments(const std::string& /*name*/, void* /*value*/) override {}
  bool has_sync_methods() const override { return false; }

 private:
  const std::shared_ptr<ReflectionService<Schema>> service_;
};

class ReflectionOption final : public grpc::ServerBuilderOption {
 public:
  explicit ReflectionOption(OpenStreams* streams) : streams_(streams) {}

  void UpdateArguments(grpc::ChannelArguments* /*args*/) override {}
  void UpdatePlugins(std::vector<std::unique_ptr<grpc::ServerBuilderPlugin>>* plugins) override {
    plugins->push_back(std::make_unique<ReflectionPlugin<ReflectionV1>>(streams_));
    plugins->push_back(std::make_unique<ReflectionPlugin<ReflectionV1Alpha>>(streams_));
  }

 private:
  OpenStreams* const streams_;
};

}  // namespace

std::unique_ptr<grpc::ServerBuilderOption> MakeReflectionOption(OpenStreams* streams) {
  return std::make_unique<ReflectionOption>(streams);
}

}  // namespace rpc
