/*
 * Answers reflection requests from the descriptors of the generated code linked into the process.
 * Each call gets its own Stream, a reactor that alternates one read and one write: OnReadDone has
 * the service build the answer and starts the write, and OnWriteDone starts the next read. The
 * stop and cancellation can arrive on other threads, so the stream's flags are guarded by its
 * mutex, and the first path to finish the stream wins. The service itself is shared by its streams
 * and changes only through the atomic list of service names.
 */
#include "rpc/reflection_service.h"

#include <google/protobuf/descriptor.pb.h>

#include <mutex>

namespace rpc {

using grpc::Status;
using grpc::StatusCode;

// One ServerReflectionInfo stream: reads a request, writes its answer, and
// so on until the client stops sending. Deletes itself when gRPC is done
// with the call.
template <typename Schema>
class ReflectionService<Schema>::Stream final
    : public grpc::ServerBidiReactor<typename Schema::Request, typename Schema::Response>,
      public OpenStreams::Stream {
 public:
  // Joining comes before the lock because EndForStop takes mu_ itself and may run on another
  // thread as soon as the stream has joined. gRPC holds back a read or finish started here until
  // the reactor has been returned to it, so OnDone cannot delete the object during construction.
  explicit Stream(const ReflectionService* service) : service_(service) {
    const bool added = service_->streams_->Add(this);
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;  // the stop came in between
    if (added) {
      this->StartRead(&request_);
    } else {
      finishLocked(stopping());
    }
  }

  void OnReadDone(bool ok) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    if (!ok) {  // the client has no more requests, or is gone
      finishLocked(Status::OK);
      return;
    }
    // Built with mu_ held: a stop arriving meanwhile waits, then finds writing_ true and lets this
    // answer go out.
    response_ = service_->answer(request_);  // replaced whole: nothing of an earlier answer carries over
    writing_ = true;
    this->StartWrite(&response_);
  }

  // The next read starts only here, after the write, so one request_ and one response_ are enough
  // for the whole stream.
  void OnWriteDone(bool ok) override {
    std::lock_guard<std::mutex> lock(mu_);
    writing_ = false;
    if (finished_) return;
    if (!ok) {
      finishLocked(Status::CANCELLED);
    } else if (ending_) {
      finishLocked(stopping());
    } else {
      this->StartRead(&request_);
    }
  }

  // A stream waiting for its client's next request ends now; one whose
  // answer is on its way ends when it has gone out.
  void EndForStop() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (finished_) return;
    if (writing_) {
      ending_ = true;
    } else {
      // A read may still be pending. Its OnReadDone then finds finished_ set and returns without
      // touching the stream.
      finishLocked(stopping());
    }
  }

  // May run while a read or write is pending or after a finish. gRPC still requires a Finish after
  // a cancellation before it calls OnDone.
  void OnCancel() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!finished_) finishLocked(Status::CANCELLED);
  }

  // The last reaction of the call. The stream leaves OpenStreams before it is deleted, so that no
  // stop can reach a dangling pointer.
  void OnDone() override {
    service_->streams_->Remove(this);
    delete this;
  }

 private:
  static Status stopping() { return Status(StatusCode::UNAVAILABLE, "server is stopping"); }

  // Needs mu_ held and finished_ false: gRPC accepts one Finish per call.
  void finishLocked(const Status& status) {
    finished_ = true;
    this->Finish(status);
  }

  const ReflectionService* const service_;
  std::mutex mu_;
  typename Schema::Request request_;  // filled by gRPC until OnReadDone
  Response response_;                 // read by gRPC until OnWriteDone
  bool writing_ = false;
  // Set by a stop during a write; OnWriteDone then finishes instead of reading on.
  bool ending_ = false;
  bool finished_ = false;
};

template <typename Schema>
ReflectionService<Schema>::ReflectionService(OpenStreams* streams)
    : streams_(streams), pool_(google::protobuf::DescriptorPool::generated_pool()) {}

template <typename Schema>
void ReflectionService<Schema>::SetServiceList(const std::vector<std::string>* services) {
  // Release pairs with the acquire in listServices, so a call that sees the pointer also sees the
  // names behind it.
  services_.store(services, std::memory_order_release);
}

template <typename Schema>
grpc::ServerBidiReactor<typename Schema::Request, typename Schema::Response>*
ReflectionService<Schema>::ServerReflectionInfo(grpc::CallbackServerContext* /*context*/) {
  return new Stream(this);
}

// A failed lookup becomes an error inside the response, not the end of the stream: an unknown file
// name yields error_code 5 (NOT_FOUND), and the client may go on asking.
template <typename Schema>
typename Schema::Response ReflectionService<Schema>::answer(const typename Schema::Request& request) const {
  Response response;
  Status status;
  switch (request.message_request_case()) {
    case Schema::Request::kFileByFilename: status = fileByName(request.file_by_filename(), &response); break;
    case Schema::Request::kFileContainingSymbol:
      status = fileContainingSymbol(request.file_containing_symbol(), &response);
      break;
    case Schema::Request::kFileContainingExtension:
      status = fileContainingExtension(request.file_containing_extension(), &response);
      break;
    case Schema::Request::kAllExtensionNumbersOfType:
      status = allExtensionNumbers(request.all_extension_numbers_of_type(),
                                   response.mutable_all_extension_numbers_response());
      break;
    case Schema::Request::kListServices: status = listServices(response.mutable_list_services_response()); break;
    // Also reached when the request sets none of the kinds.
    default: status = Status(StatusCode::UNIMPLEMENTED, "");
  }
  // The response kinds share a oneof, so setting the error drops the empty list that a mutable_
  // call above has already selected.
  if (!status.ok()) {
    response.mutable_error_response()->set_error_code(status.error_code());
    response.mutable_error_response()->set_error_message(status.error_message());
  }
  response.set_valid_host(request.host());
  *response.mutable_original_request() = request;
  return response;
}

template <typename Schema>
Status ReflectionService<Schema>::listServices(typename Schema::ListServiceResponse* response) const {
  const std::vector<std::string>* services = services_.load(std::memory_order_acquire);
  if (services == nullptr) return Status(StatusCode::NOT_FOUND, "Services not found.");
  for (const std::string& name : *services) response->add_service()->set_name(name);
  return Status::OK;
}

template <typename Schema>
Status ReflectionService<Schema>::fileByName(const std::string& fileName, Response* response) const {
  const google::protobuf::FileDescriptor* file = pool_->FindFileByName(fileName);
  if (file == nullptr) return Status(StatusCode::NOT_FOUND, "File not found.");
  std::unordered_set<std::string> seen;
  addFileWithDependencies(file, response, &seen);
  return Status::OK;
}

template <typename Schema>
Status ReflectionService<Schema>::fileContainingSymbol(const std::string& symbol, Response* response) const {
  const google::protobuf::FileDescriptor* file = pool_->FindFileContainingSymbol(symbol);
  if (file == nullptr) return Status(StatusCode::NOT_FOUND, "Symbol not found.");
  std::unordered_set<std::string> seen;
  addFileWithDependencies(file, response, &seen);
  return Status::OK;
}

// Sends the file that declares the extension, which need not be the one that declares the extended
// type; that one follows among its dependencies.
template <typename Schema>
Status ReflectionService<Schema>::fileContainingExtension(const typename Schema::ExtensionRequest& request,
                                                          Response* response) const {
  const google::protobuf::Descriptor* type = pool_->FindMessageTypeByName(request.containing_type());
  if (type == nullptr) return Status(StatusCode::NOT_FOUND, "Type not found.");
  const google::protobuf::FieldDescriptor* extension = pool_->FindExtensionByNumber(type, request.extension_number());
  if (extension == nullptr) return Status(StatusCode::NOT_FOUND, "Extension not found.");
  std::unordered_set<std::string> seen;
  addFileWithDependencies(extension->file(), response, &seen);
  return Status::OK;
}

// A known type without extensions is no error: it answers OK with its name and no numbers.
template <typename Schema>
Status ReflectionService<Schema>::allExtensionNumbers(const std::string& type,
                                                      typename Schema::ExtensionNumberResponse* response) const {
  const google::protobuf::Descriptor* descriptor = pool_->FindMessageTypeByName(type);
  if (descriptor == nullptr) return Status(StatusCode::NOT_FOUND, "Type not found.");
  std::vector<const google::protobuf::FieldDescriptor*> extensions;
  pool_->FindAllExtensions(descriptor, &extensions);
  for (const google::protobuf::FieldDescriptor* extension : extensions) {
    response->add_extension_number(extension->number());
  }
  response->set_base_type_name(type);
  return Status::OK;
}

// Walks depth first, a file before its imports. If a imports b and c, and both import d, the
// answer holds a, b, d, c. The seen set lives for one answer, so a later request gets its files in
// full again.
template <typename Schema>
void ReflectionService<Schema>::addFileWithDependencies(const google::protobuf::FileDescriptor* file,
                                                        Response* response,
                                                        std::unordered_set<std::string>* seen) const {
  if (!seen->insert(file->name()).second) return;
  google::protobuf::FileDescriptorProto proto;
  file->CopyTo(&proto);
  // Needs the proto already filled by CopyTo, since it adds names to the fields found there.
  file->CopyJsonNameTo(&proto);
  proto.SerializeToString(response->mutable_file_descriptor_response()->add_file_descriptor_proto());
  for (int i = 0; i < file->dependency_count(); ++i) {
    addFileWithDependencies(file->dependency(i), response, seen);
  }
}

// The member definitions are visible only here, so each schema declared extern in the header needs
// its instantiation; another schema would need both lines.
template class ReflectionService<ReflectionV1>;
template class ReflectionService<ReflectionV1Alpha>;

}  // namespace rpc
