/*
 * Asks a running test server about its services, files, symbols and extensions through both
 * versions of gRPC reflection. One list of named queries is sent over a single stream per version,
 * and answers are matched to queries by position. The first test requires v1 and v1alpha to answer
 * with the same bytes; the second checks the content of the v1 answers, so together they cover
 * both. A query added to the list is compared between versions at once, but needs its own check in
 * the second test.
 */
#include <google/protobuf/descriptor.pb.h>

#include <set>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "grpc/reflection/v1/reflection.grpc.pb.h"
#include "grpc/reflection/v1alpha/reflection.grpc.pb.h"
#include "test_server.h"

namespace {

using grpc::reflection::v1::ServerReflectionRequest;
using grpc::reflection::v1::ServerReflectionResponse;
using V1 = grpc::reflection::v1::ServerReflection;
using V1Alpha = grpc::reflection::v1alpha::ServerReflection;
using V1AlphaRequest = grpc::reflection::v1alpha::ServerReflectionRequest;
using V1AlphaResponse = grpc::reflection::v1alpha::ServerReflectionResponse;

// Sends the requests over one stream of the given reflection version, one
// answer per request. Both versions have the same messages field for field,
// so requests and answers travel as v1 messages.
template <typename ServerReflection, typename Request, typename Response>
std::vector<ServerReflectionResponse> Exchange(std::shared_ptr<grpc::Channel> channel,
                                               const std::vector<ServerReflectionRequest>& requests) {
  auto stub = ServerReflection::NewStub(channel);
  grpc::ClientContext context;
  auto stream = stub->ServerReflectionInfo(&context);
  std::vector<ServerReflectionResponse> responses;
  for (const ServerReflectionRequest& request : requests) {
    // The wire form serves as the bridge between the versions: equal field numbers and types let
    // the bytes of one message parse as the other. For v1 itself this is a plain copy.
    Request versioned;
    EXPECT_TRUE(versioned.ParseFromString(request.SerializeAsString()));
    EXPECT_TRUE(stream->Write(versioned));
    Response answer;
    // Reads each answer before the next request is written, so answers stay in the order of the
    // requests.
    EXPECT_TRUE(stream->Read(&answer));
    ServerReflectionResponse response;
    EXPECT_TRUE(response.ParseFromString(answer.SerializeAsString()));
    responses.push_back(response);
  }
  // Tells the server that no more requests follow, so it can end the stream; Finish then waits for
  // its status.
  stream->WritesDone();
  grpc::Status status = stream->Finish();
  EXPECT_TRUE(status.ok()) << status.error_message();
  return responses;
}

// Keeps the order in which the server sent the files. An answer of another kind, such as an error,
// reads as an empty list, so it fails a comparison with expected names.
std::vector<std::string> FileNames(const ServerReflectionResponse& response) {
  std::vector<std::string> names;
  for (const std::string& bytes : response.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    EXPECT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
  }
  return names;
}

// The id labels failures and is how the second test finds an answer, so it has to be unique: the
// lookup takes the first match.
struct Query {
  const char* id;
  ServerReflectionRequest request;
};

std::vector<Query> Queries() {
  std::vector<Query> queries;
  // The parameter is generic so that each query can bring its own lambda; it fills in a request
  // that starts empty.
  auto add = [&](const char* id, auto fill) {
    Query query{id, {}};
    fill(query.request);
    queries.push_back(query);
  };
  add("list", [](auto& r) { r.set_list_services("*"); });
  add("file", [](auto& r) { r.set_file_by_filename("testdata/rpc_test.proto"); });
  // Repeated on the same stream to show that the server sends the files in full again, not just
  // those it has not sent yet.
  add("same file again", [](auto& r) { r.set_file_by_filename("testdata/rpc_test.proto"); });
  add("missing file", [](auto& r) { r.set_file_by_filename("no/such.proto"); });
  add("message symbol", [](auto& r) { r.set_file_containing_symbol("rpctest.Probe"); });
  add("method symbol", [](auto& r) { r.set_file_containing_symbol("rpctest.Echo.Say"); });
  add("health symbol", [](auto& r) { r.set_file_containing_symbol("grpc.health.v1.Health"); });
  add("v1 symbol", [](auto& r) { r.set_file_containing_symbol("grpc.reflection.v1.ServerReflection"); });
  add("missing symbol", [](auto& r) { r.set_file_containing_symbol("no.Such"); });
  // An extension is looked up by the type it extends and its number: 50001 exists on
  // MessageOptions in the test's file, while 49999 in the next query does not.
  add("extension", [](auto& r) {
    r.mutable_file_containing_extension()->set_containing_type("google.protobuf.MessageOptions");
    r.mutable_file_containing_extension()->set_extension_number(50001);
  });
  add("missing extension", [](auto& r) {
    r.mutable_file_containing_extension()->set_containing_type("google.protobuf.MessageOptions");
    r.mutable_file_containing_extension()->set_extension_number(49999);
  });
  add("extension of missing type", [](auto& r) {
    r.mutable_file_containing_extension()->set_containing_type("no.Such");
    r.mutable_file_containing_extension()->set_extension_number(1);
  });
  add("extension numbers", [](auto& r) { r.set_all_extension_numbers_of_type("google.protobuf.MessageOptions"); });
  add("extension numbers of missing type", [](auto& r) { r.set_all_extension_numbers_of_type("no.Such"); });
  add("host echoed", [](auto& r) {
    r.set_host("some-host");
    r.set_file_containing_symbol("rpctest.Probe");
  });
  // Leaves the request's oneof unset, which the server has to answer with an error instead of
  // ending the stream and losing the answers.
  add("no request", [](auto&) {});
  return queries;
}

class ReflectionTest : public testing::Test {
 protected:
  // The answers of one reflection version to all queries, over one stream.
  template <typename ServerReflection, typename Request, typename Response>
  std::vector<ServerReflectionResponse> Ask() {
    std::vector<ServerReflectionRequest> requests;
    for (const Query& q : queries_) requests.push_back(q.request);
    auto answers = Exchange<ServerReflection, Request, Response>(server_.NewChannel(), requests);
    // This check does not stop the test, so the tests assert the size again before they index into
    // the answers.
    EXPECT_EQ(answers.size(), queries_.size());
    return answers;
  }

  rpctest::TestServer server_;
  // Built once per test, so the requests sent and the ids used to look up answers come from the
  // same list in the same order.
  const std::vector<Query> queries_ = Queries();
};

TEST_F(ReflectionTest, V1AnswersExactlyLikeV1Alpha) {
  ASSERT_NE(server_.server(), nullptr);
  auto v1 = Ask<V1, ServerReflectionRequest, ServerReflectionResponse>();
  auto v1alpha = Ask<V1Alpha, V1AlphaRequest, V1AlphaResponse>();
  ASSERT_EQ(v1.size(), queries_.size());
  ASSERT_EQ(v1alpha.size(), queries_.size());
  for (size_t i = 0; i < queries_.size(); ++i) {
    SCOPED_TRACE(queries_[i].id);
    // Comparing the serialized answers covers every field, including the echoed request; the
    // readable forms are printed if they differ.
    EXPECT_EQ(v1[i].SerializeAsString(), v1alpha[i].SerializeAsString()) << "v1:\n"
                                                                         << v1[i].DebugString() << "v1alpha:\n"
                                                                         << v1alpha[i].DebugString();
  }
}

TEST_F(ReflectionTest, V1Answers) {
  ASSERT_NE(server_.server(), nullptr);
  auto got = Ask<V1, ServerReflectionRequest, ServerReflectionResponse>();
  ASSERT_EQ(got.size(), queries_.size());
  // Returns a reference into `got`. An unknown id is recorded as a failure and gives the first
  // answer, which exists because the sizes were asserted above.
  auto at = [&](std::string_view id) -> const ServerReflectionResponse& {
    for (size_t i = 0; i < queries_.size(); ++i) {
      if (id == queries_[i].id) return got[i];
    }
    ADD_FAILURE() << "no query " << id;
    return got[0];
  };

  std::set<std::string> services;
  // Collected in a set because the order of the services does not matter; an extra or missing
  // service still fails.
  for (const auto& s : at("list").list_services_response().service()) services.insert(s.name());
  EXPECT_EQ(services,
            (std::set<std::string>{"rpctest.Echo", "grpc.health.v1.Health", "grpc.reflection.v1.ServerReflection",
                                   "grpc.reflection.v1alpha.ServerReflection"}));

  // The requested file comes first and the file it imports after it, and the comparisons below
  // depend on that order. Asking for a message, a method or an extension gives the whole file that
  // defines it, with its import.
  const std::vector<std::string> withImport = {"testdata/rpc_test.proto", "google/protobuf/descriptor.proto"};
  EXPECT_EQ(FileNames(at("file")), withImport);
  EXPECT_EQ(FileNames(at("same file again")), withImport);
  EXPECT_EQ(FileNames(at("message symbol")), withImport);
  EXPECT_EQ(FileNames(at("method symbol")), withImport);
  EXPECT_EQ(FileNames(at("extension")), withImport);
  EXPECT_EQ(FileNames(at("health symbol")), std::vector<std::string>{"grpc/health/v1/health.proto"});
  EXPECT_EQ(FileNames(at("v1 symbol")), std::vector<std::string>{"grpc/reflection/v1/reflection.proto"});

  const auto& numbers = at("extension numbers").all_extension_numbers_response();
  EXPECT_EQ(numbers.base_type_name(), "google.protobuf.MessageOptions");
  // Looks just for the test's own number, as other files linked into the program may extend
  // MessageOptions too.
  EXPECT_NE(std::find(numbers.extension_number().begin(), numbers.extension_number().end(), 50001),
            numbers.extension_number().end());

  // Errors travel inside an ordinary answer, with the status code as a number, so the stream goes
  // on and later queries are still answered.
  struct Error {
    const char* id;
    int code;
    const char* message;
  } errors[] = {
      {"missing file", grpc::NOT_FOUND, "File not found."},
      {"missing symbol", grpc::NOT_FOUND, "Symbol not found."},
      {"missing extension", grpc::NOT_FOUND, "Extension not found."},
      {"extension of missing type", grpc::NOT_FOUND, "Type not found."},
      {"extension numbers of missing type", grpc::NOT_FOUND, "Type not found."},
      {"no request", grpc::UNIMPLEMENTED, ""},
  };
  for (const Error& e : errors) {
    SCOPED_TRACE(e.id);
    // Stops here if there is no error, since the fields read next would give default values and a
    // misleading message.
    ASSERT_TRUE(at(e.id).has_error_response());
    EXPECT_EQ(at(e.id).error_response().error_code(), e.code);
    EXPECT_EQ(at(e.id).error_response().error_message(), e.message);
  }

  // The host has no effect on the lookup, but it and the original request come back in the answer,
  // so a client can tell what was asked.
  EXPECT_EQ(at("host echoed").valid_host(), "some-host");
  EXPECT_EQ(at("host echoed").original_request().file_containing_symbol(), "rpctest.Probe");
}

}  // namespace
