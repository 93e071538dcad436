/*
 * Checks the handler that classifies models into flat groups or a tree, on message objects and on
 * serialized bytes. A message call fills a response; a byte call returns a SerializedAnswer, whose
 * code tells whether there is an answer to write and whose WriteTo then encodes it. Most byte
 * tests demand the same bytes as the canonical encoding of what the message call built. All calls
 * of a test share one log capture that adds up, so the log has to be cleared before lines are
 * compared again. Attached models travel in a CallContext; admission, cancellation and the sink
 * for unknown models travel in a CallControl.
 */
#include "handlers/classification_handler.h"

#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "models/conversions.h"
#include "models/proto/grouping.pb.h"
#include "tests/fixtures/model_mix.h"
#include "tests/handlers/log_capture.h"
#include "tests/handlers/unknown_capture.h"

namespace handlers {
namespace {

using google::protobuf::TextFormat;
using google::protobuf::util::MessageDifferencer;
using models::CallCode;
using Strings = std::vector<std::string>;

// Seven models whose providers are spelled in different ways or left empty. The number seven is
// repeated in the expected log lines and root group counts below, and the expected tree lies in
// classify_models_tree.textproto, so a change to this list has to be carried through to all of
// them.
constexpr char kMixedRequest[] = R"pb(
  models { id: "claude-3-5-sonnet-20241022" name: "Claude 3.5 Sonnet" provider: "Anthropic" context_size: 200000 }
  models { id: "gpt-4o-mini" name: "GPT-4o mini" provider: "openai" }
  models { id: "gemini-1.5-pro" name: "Gemini 1.5 Pro" provider: "gemini" }
  models { id: "o1-preview" name: "o1-preview" provider: "OpenAI" }
  models { id: "gpt-4o" name: "gpt-4o" provider: "openai" capabilities: "audio" version: "2024-08-06" }
  models { id: "meta-llama/Llama-3.2-11B-Vision-Instruct" name: "Llama 3.2 11B Vision" provider: "" }
  models { id: "gemini-2.0-flash-lite" name: "Gemini 2.0 Flash Lite" provider: "google" }
)pb";

template <typename Message>
Message Parse(const std::string& text) {
  // The check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
  // After bad text the test is marked as failed but runs on with whatever was parsed.
  Message message;
  EXPECT_TRUE(TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// The answer without any group: just the list of properties one can classify by. It is taken from
// the same function the library offers, so the expectations below need not repeat the property
// texts; error answers are expected to be this plus a message.
modelservice::ClassifiedModelResponse CatalogueOnly() {
  modelservice::ClassifiedModelResponse response;
  for (const models::ClassificationProperty& property : models::AvailableClassificationProperties()) {
    models::PropertyToProto(property, response.add_available_properties());
  }
  return response;
}

std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(TESTDATA_DIR) + "/" + name);
  std::stringstream content;
  content << in.rdbuf();
  // A file that cannot be opened gives empty text just as an empty file does, so this one check
  // reports both, with the file's name.
  EXPECT_FALSE(content.str().empty()) << name;
  return content.str();
}

// "property=value: id id" per flat group, in answer order.
Strings RenderFlat(const modelservice::ClassifiedModelResponse& response) {
  Strings lines;
  for (const modelservice::ClassifiedModelGroup& group : response.classified_groups()) {
    // Nothing is sorted or merged here, so a comparison also checks the order of groups and models
    // and sees repeated groups. A group without models would show as a line that ends in its
    // colon.
    std::string line = group.property_name() + "=" + group.property_value() + ":";
    for (const modelservice::Model& model : group.models()) line += " " + model.id();
    lines.push_back(line);
  }
  return lines;
}

// A request as bytes, and what its refusal says of it.
struct BadRequest {
  const char* id;
  // Several of these hold zero bytes, so they are built from a literal with an explicit length;
  // without it the string would end at the first zero.
  std::string bytes;
  const char* reason;  // null when the request decodes and is answered
};

// Faults of the wire format itself, which either call's request refuses alike.
std::vector<BadRequest> WireFaults() {
  // A tag is the field number times 8 plus the wire type, so 0x0c is field 1 with type 4, the end
  // of a group. The two six-byte varints stand for small values and are refused for their length,
  // not for their size.
  return {
      {"tag 0", std::string("\x00\x01", 2), "invalid tag at byte 1"},
      {"end of a group never opened", std::string("\x0c", 1), "unexpected end-group tag"},
      // CodedInputStream alone reads tags and lengths of up to ten bytes.
      {"a six-byte tag inside a group", std::string("\x1b\x88\x80\x80\x80\x80\x00\x01\x1c", 9),
       "truncated or malformed field 3"},
      {"a six-byte length of an unknown field", std::string("\x2a\x80\x80\x80\x80\x80\x00", 7),
       "truncated or malformed field 5"},
  };
}

class ClassificationHandlerTest : public ::testing::Test {
 protected:
  // Makes a handler for each call so that logging can be chosen, but writes to the fixture's log.
  // Lines of an earlier call stay in front of the new ones unless the test clears them.
  modelservice::ClassifiedModelResponse Classify(const modelservice::LoadedModelList& request, bool logging = false) {
    const ModelClassificationHandler handler(classifier_, logging, &log_);
    modelservice::ClassifiedModelResponse response;
    handler.ClassifyModels(request, &response);
    return response;
  }

  // The server's path: the serialized request in, the encoded answer out.
  std::unique_ptr<SerializedAnswer> ClassifySerialized(const std::string& request, bool logging = false,
                                                       const CallControl& control = {}) {
    return (logging ? loggingHandler_ : handler_).ClassifyModels(request, control);
  }

  // The refusal of a request that does not decode: kInvalidRequest with the
  // reason, and no log line of a half-done call.
  void ExpectUnparsable(const SerializedAnswer& answer, const char* reason) {
    // The reason must follow the prefix directly, but more text may come after it. The log check
    // looks at everything captured so far, so the caller has to clear the log before the call.
    EXPECT_EQ(answer.code(), CallCode::kInvalidRequest);
    EXPECT_NE(answer.error().find(std::string("request could not be parsed: ") + reason), std::string::npos)
        << answer.error();
    EXPECT_EQ(log_.messages(), Strings{});
  }

  // The buffer is exactly as long as the answer says it will be. If that size is too small,
  // WriteTo runs out of room and fails; if it is too large, ByteCount falls short of it. Thus each
  // use of this helper also checks the size worked out before the writing.
  static std::string Encoded(SerializedAnswer& answer) {
    EXPECT_EQ(answer.code(), CallCode::kOk) << answer.error();
    std::string bytes(answer.size(), '\0');
    google::protobuf::io::ArrayOutputStream stream(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(answer.WriteTo(&stream));
    EXPECT_EQ(stream.ByteCount(), static_cast<int64_t>(bytes.size()));
    return bytes;
  }

  modelservice::ClassifiedModelResponse WithCriteria(const CallContext& context, const std::string& criteria) {
    modelservice::ClassifiedModelResponse response;
    handler_.ClassifyModelsWithCriteria(context, Parse<modelservice::ClassificationCriteria>(criteria), &response);
    return response;
  }

  // A context carrying records of its own made from wire models.
  static CallContext ContextWith(const std::string& wireModels, models::ModelList* records = nullptr) {
    models::LoadedModelList list;
    list.Models = fixtures::RecordsFrom(Parse<modelservice::LoadedModelList>(wireModels));
    // Copied before the list is moved into the context below. What is copied are the references,
    // so the test can look at the same records that the handler reads.
    if (records != nullptr) *records = list.Models;
    CallContext context;
    context.SetValue(kModelsKey, std::move(list));
    return context;
  }

  // Members are made in the order they stand here. The handlers take classifier_ and the address
  // of log_, so both must stay declared before them; in the reverse order of destruction the log
  // also outlives the handlers.
  LogCapture log_;
  std::shared_ptr<const classifiers::ModelClassifier> classifier_ = classifiers::NewModelClassifier();
  ModelClassificationHandler handler_{classifier_, false, &log_};
  ModelClassificationHandler loggingHandler_{classifier_, true, &log_};
};

TEST_F(ClassificationHandlerTest, ClassifyModelsWithNoModelsAnswersTheCatalogueOnly) {
  // The lines of a call that has nothing to build: they end with the remark that there are no
  // models, where a call with models goes on to tell that the hierarchy is finished and how many
  // root groups it has.
  const Strings expectedLines = {
      "Received request to classify 0 models",
      "[DEBUG] Converted 0 proto models to internal models",
      "[DEBUG] Starting model enhancement for 0 models...",
      "[DEBUG] Finished model enhancement for 0 models.",
      "[DEBUG] Building model hierarchy from 0 enhanced models...",
      "[DEBUG] buildModelHierarchy: Received 0 models to build hierarchy.",
      "[DEBUG] buildModelHierarchy: Finished sorting 0 models.",
      "[DEBUG] buildModelHierarchy: No models to build hierarchy for.",
  };
  const modelservice::ClassifiedModelResponse response = Classify(modelservice::LoadedModelList());
  EXPECT_TRUE(MessageDifferencer::Equals(response, CatalogueOnly())) << response.DebugString();
  EXPECT_EQ(log_.messages(), expectedLines);

  // Emptied so that the lines of the first call do not count. The byte path must then write the
  // same eight lines and encode the same answer as the message path.
  log_.clear();
  std::unique_ptr<SerializedAnswer> answer = ClassifySerialized("");
  EXPECT_EQ(Encoded(*answer), fixtures::Canonical(CatalogueOnly()));
  EXPECT_EQ(log_.messages(), expectedLines);
}

TEST_F(ClassificationHandlerTest, ClassifyModelsAnswersTheSortedTree) {
  modelservice::ClassifiedModelResponse expected =
      Parse<modelservice::ClassifiedModelResponse>(ReadTestData("classify_models_tree.textproto"));
  // CopyFrom replaces the whole list, so the expected file is only relied on for the groups, and
  // the properties follow the library.
  expected.mutable_available_properties()->CopyFrom(CatalogueOnly().available_properties());

  const modelservice::ClassifiedModelResponse response = Classify(Parse<modelservice::LoadedModelList>(kMixedRequest));
  std::string diff;
  MessageDifferencer differencer;
  // The differencer has to be given its report string before Compare runs, or diff would stay
  // empty when the comparison fails.
  differencer.ReportDifferencesToString(&diff);
  EXPECT_TRUE(differencer.Compare(expected, response)) << diff;

  // The log lines of the call, in order, without the per-group lines.
  Strings lines;
  // Lines about newly created groups are left out, which keeps the expectation to the steps of the
  // call and their counts. The order of the remaining lines still matters.
  for (const std::string& line : log_.messages()) {
    if (line.find("Creating new") == std::string::npos) lines.push_back(line);
  }
  EXPECT_EQ(lines, (Strings{
                       "Received request to classify 7 models",
                       "[DEBUG] Converted 7 proto models to internal models",
                       "[DEBUG] Starting model enhancement for 7 models...",
                       "[DEBUG] Finished model enhancement for 7 models.",
                       "[DEBUG] Building model hierarchy from 7 enhanced models...",
                       "[DEBUG] buildModelHierarchy: Received 7 models to build hierarchy.",
                       "[DEBUG] buildModelHierarchy: Finished sorting 7 models.",
                       "[DEBUG] buildModelHierarchy: Finished building hierarchy, returning 7 root groups.",
                   }));
}

// The server encodes the answer itself, group by group, from sizes it works
// out beforehand; the bytes must be those of the answer built as messages.
TEST_F(ClassificationHandlerTest, EncodedAnswerEqualsTheAnswerBuiltAsMessages) {
  // The awkward models are tried twice: behind 500 realistic ones, and by themselves.
  modelservice::LoadedModelList mixed = fixtures::RealisticModels(500);
  const modelservice::LoadedModelList awkward = fixtures::AwkwardModels();
  for (const modelservice::Model& model : awkward.models()) *mixed.add_models() = model;
  for (const modelservice::LoadedModelList* request :
       std::vector<const modelservice::LoadedModelList*>{&mixed, &awkward}) {
    SCOPED_TRACE(request->models_size());
    const modelservice::ClassifiedModelResponse built = Classify(*request);
    // Kept before the log is cleared for the byte call. The clear at the end of the loop body
    // serves the next request, whose message call would otherwise add to these lines.
    const Strings builtLines = log_.messages();
    log_.clear();
    const std::string bytes = request->SerializeAsString();
    std::unique_ptr<SerializedAnswer> answer = ClassifySerialized(bytes);
    EXPECT_EQ(Encoded(*answer), fixtures::Canonical(built));
    EXPECT_EQ(log_.messages(), builtLines);
    log_.clear();
  }
}

// Models without a single field set are valid and all alike: they share one
// leaf, every one classified by the fallbacks, and the serialized path
// encodes what the message path builds.
TEST_F(ClassificationHandlerTest, ManyEmptyModelsShareOneLeaf) {
  constexpr int kModels = 20000;
  modelservice::LoadedModelList request;
  for (int i = 0; i < kModels; ++i) request.add_models();
  const modelservice::ClassifiedModelResponse response = Classify(request);

  // What a model without any field looks like once classified: each value here comes from a
  // fallback, and fields not set here must be unset in the answer too, since the comparison below
  // covers the whole message.
  modelservice::Model expected;
  expected.set_provider("other");
  expected.add_capabilities("chat");
  expected.set_family("General");
  expected.set_type("Standard");
  expected.set_series("General");
  expected.set_variant("General");
  // The tree is provider, type, version. All models being alike, each level must have exactly one
  // group: "other", then "Standard", then "General", with all 20000 models in that last one.
  ASSERT_EQ(response.hierarchical_groups_size(), 1);
  const modelservice::HierarchicalModelGroup& provider = response.hierarchical_groups(0);
  EXPECT_EQ(provider.group_value(), "other");
  ASSERT_EQ(provider.children_size(), 1);
  EXPECT_EQ(provider.children(0).group_value(), "Standard");
  ASSERT_EQ(provider.children(0).children_size(), 1);
  const modelservice::HierarchicalModelGroup& leaf = provider.children(0).children(0);
  EXPECT_EQ(leaf.group_value(), "General");
  ASSERT_EQ(leaf.models_size(), kModels);
  for (const modelservice::Model& model : leaf.models()) {
    // An ASSERT, so that a wrong fallback stops at the first model instead of reporting 20000
    // failures.
    ASSERT_TRUE(MessageDifferencer::Equals(model, expected)) << model.DebugString();
  }

  log_.clear();
  std::unique_ptr<SerializedAnswer> answer = ClassifySerialized(request.SerializeAsString());
  EXPECT_EQ(Encoded(*answer), fixtures::Canonical(response));
}

TEST_F(ClassificationHandlerTest, DefaultProviderAndModelChangeNothing) {
  modelservice::LoadedModelList request = Parse<modelservice::LoadedModelList>(kMixedRequest);
  const modelservice::ClassifiedModelResponse plain = Classify(request);
  // The defaults are set on the very request that gave the plain answer, so they are the only
  // difference between the two calls.
  request.set_default_provider("anthropic");
  request.set_default_model("gpt-4o");
  EXPECT_TRUE(MessageDifferencer::Equals(Classify(request), plain));
}

TEST_F(ClassificationHandlerTest, RequestDumpOnlyWithLogging) {
  // The cost is small enough that many printers would switch to an exponent; the dump has to show
  // 0.00001. It also shows field names as the proto spells them and leaves out fields that are not
  // set.
  const auto request = Parse<modelservice::LoadedModelList>(R"pb(models { id: "gpt-4o" cost_per_token: 0.00001 })pb");
  const std::string dump =
      "REQUEST [ClassifyModels]:\n{\n  \"models\": [\n    {\n      \"id\": \"gpt-4o\",\n"
      "      \"cost_per_token\": 0.00001\n    }\n  ]\n}";
  const modelservice::ClassifiedModelResponse withoutDump = Classify(request, false);
  Strings lines = log_.messages();
  ASSERT_GE(lines.size(), 2u);
  // Without logging the conversion line comes directly after the first line. With logging the dump
  // moves in between, and the conversion line is found at index 2.
  EXPECT_EQ(lines[1], "[DEBUG] Converted 1 proto models to internal models");

  log_.clear();
  const modelservice::ClassifiedModelResponse withDump = Classify(request, true);
  lines = log_.messages();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Received request to classify 1 models");
  EXPECT_EQ(lines[1], dump);
  EXPECT_EQ(lines[2], "[DEBUG] Converted 1 proto models to internal models");
  EXPECT_TRUE(MessageDifferencer::Equals(withDump, withoutDump));

  // The byte path gets no message to print, yet it must write the same dump at the same place and
  // give the same answer.
  log_.clear();
  const std::string bytes = request.SerializeAsString();
  std::unique_ptr<SerializedAnswer> answer = ClassifySerialized(bytes, true);
  EXPECT_EQ(Encoded(*answer), fixtures::Canonical(withDump));
  lines = log_.messages();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], dump);
}

TEST_F(ClassificationHandlerTest, UnserializableRequestIsLoggedAndTheCallGoesOn) {
  modelservice::LoadedModelList request = Parse<modelservice::LoadedModelList>(kMixedRequest);
  // JSON has no way to write NaN, so the dump must fail for this model. The error line then takes
  // the dump's place at index 1, and the answer still has all seven root groups.
  request.mutable_models(0)->set_cost_per_token(std::numeric_limits<double>::quiet_NaN());
  const modelservice::ClassifiedModelResponse withoutDump = Classify(request, false);
  log_.clear();
  const modelservice::ClassifiedModelResponse withDump = Classify(request, true);
  ASSERT_GE(log_.messages().size(), 2u);
  EXPECT_EQ(log_.messages()[1], "Error serializing request for logging: json: unsupported value: NaN");
  // NaN never equals itself, so compare the encodings.
  EXPECT_EQ(fixtures::Canonical(withDump), fixtures::Canonical(withoutDump));
  EXPECT_EQ(withDump.hierarchical_groups_size(), 7);
}

// What the service answers for bytes that are no LoadedModelList: INTERNAL
// (kInvalidRequest) with the reason, and no log line of a half-done call.
TEST_F(ClassificationHandlerTest, MalformedRequestsSayWhatIsWrong) {
  const std::string valid = Parse<modelservice::LoadedModelList>(kMixedRequest).SerializeAsString();
  modelservice::LoadedModelList badModel = Parse<modelservice::LoadedModelList>(kMixedRequest);
  // Three ways to break UTF-8: a byte that can occur nowhere in it, a two-byte character without
  // its second byte, and a three-byte character without its third. Each sits in a different place,
  // a model, its metadata and the list itself, and the reason has to name that place.
  badModel.mutable_models(5)->set_id("bad \xff text");
  modelservice::LoadedModelList badMetadata = Parse<modelservice::LoadedModelList>(kMixedRequest);
  (*badMetadata.mutable_models(2)->mutable_metadata())["k"] = "\xc3";
  modelservice::LoadedModelList badDefault;
  badDefault.set_default_provider("\xe2\x82");
  std::vector<BadRequest> cases = WireFaults();
  // Cutting three bytes off the valid request falls into its last model, so field 1 is what is
  // truncated. The next row announces a length of 16777215 bytes and then ends, which must be
  // refused from the length alone or at the end of the input, not read past it.
  cases.insert(cases.end(),
               {
                   {"truncated in the middle of a model", valid.substr(0, valid.size() - 3), "truncated field 1"},
                   {"a length far beyond the end", std::string("\x0a\xff\xff\xff\x07", 5), "truncated field 1"},
                   {"invalid UTF-8 in a model's identifier", badModel.SerializeAsString(),
                    "model 5: invalid UTF-8 in string field \"id\""},
                   {"invalid UTF-8 in a metadata value", badMetadata.SerializeAsString(),
                    "model 2: in field \"metadata\": invalid UTF-8 in string field \"value\""},
                   {"invalid UTF-8 in the default provider", badDefault.SerializeAsString(),
                    "invalid UTF-8 in string field \"default_provider\""},
                   {"a model that is not a message", std::string("\x0a\x02\xff\xff", 4), "model 0: invalid tag"},
               });
  // Run with logging as well, because the request dump must not appear either when the bytes do
  // not decode.
  for (bool logging : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.id) + (logging ? " (with -log)" : ""));
      log_.clear();
      ExpectUnparsable(*ClassifySerialized(c.bytes, logging), c.reason);
    }
  }
}

// Fields of another wire type or unknown number are skipped, as protobuf's
// own parser does: such a request is answered.
TEST_F(ClassificationHandlerTest, UnknownFieldsAndOtherWireTypesAreSkipped) {
  std::string bytes = Parse<modelservice::LoadedModelList>(kMixedRequest).SerializeAsString();
  bytes += std::string("\x08\x05", 2);      // field 1 as a varint
  bytes += std::string("\xa0\x06\x01", 3);  // field 100, a varint
  bytes += std::string("\x1b\x1c", 2);      // field 3 as an empty group
  std::unique_ptr<SerializedAnswer> answer = ClassifySerialized(bytes);
  modelservice::ClassifiedModelResponse decoded;
  // The answer is decoded and compared with that of the same seven models without the extra
  // fields, so a skipped field must leave no trace in the answer.
  ASSERT_TRUE(decoded.ParseFromString(Encoded(*answer)));
  EXPECT_TRUE(MessageDifferencer::Equals(decoded, Classify(Parse<modelservice::LoadedModelList>(kMixedRequest))));
}

TEST_F(ClassificationHandlerTest, RequestsThatCannotBeAnsweredAreRefusedBeforeTheWork) {
  const ModelClassificationHandler handler(classifier_, false, &log_);
  // More models than any answer within the limit can hold: refused from the
  // count alone, before the admission is even asked.
  const size_t tooMany = handler.maxModels() + 1;
  std::string empties;
  for (size_t i = 0; i < tooMany; ++i) empties += std::string("\x0a\x00", 2);
  bool admitted = false;
  CallControl control;
  // Notes that it was asked and lets the call go on. The flag is still false after the first call,
  // so finding it true after the second shows that the second call got as far as admission.
  control.admit = [&admitted](size_t) { return admitted = true; };
  std::unique_ptr<SerializedAnswer> answer = handler.ClassifyModels(empties, control);
  EXPECT_EQ(answer->code(), CallCode::kTooLarge);
  EXPECT_FALSE(admitted);
  EXPECT_EQ(log_.messages(), (Strings{"Error: more than " + std::to_string(handler.maxModels()) +
                                      " models cannot be answered within 52428800 bytes"}));

  // Fewer, but still too many for their answer: refused after measuring it.
  log_.clear();
  // With a limit of 52428800 bytes this keeps 1048576 models. The size is a multiple of two bytes,
  // so the request ends between two models and stays well formed.
  empties.resize(2 * (models::kMaxMessageBytes / 50));
  answer = handler.ClassifyModels(empties, control);
  EXPECT_EQ(answer->code(), CallCode::kTooLarge);
  EXPECT_TRUE(admitted);
  // The first of the two lines belongs to the work that had begun; the refusal comes second,
  // because the answer has to be measured before it can be found too large.
  ASSERT_EQ(log_.messages().size(), 2u);
  EXPECT_EQ(log_.messages()[1], "Error: the answer would exceed 52428800 bytes");
}

// Each answered call on serialized bytes tells the sink, once, of the models
// it answered with provider "other" or without a context size, under their
// lower-cased identifiers; calls that end without an answer tell nothing.
TEST_F(ClassificationHandlerTest, UnknownModelsAreToldOncePerAnsweredCall) {
  const std::string models = R"pb(
    models { id: "Mystery-7B" provider: "acme" context_size: 32768 }
    models { id: "openrouter/acme/mystery-7b:free" }
    models { id: "gpt-4o-mini" provider: "openai" }
    models { id: "claude-3-5-sonnet-20241022" provider: "anthropic" context_size: 200000 }
    models { id: "gemini-1.5-pro" provider: "gemini" }
    models { id: "" }
  )pb";
  // Mystery-7B is listed for its provider although its size is known, gpt-4o-mini for its missing
  // size although its provider is known. gemini-1.5-pro was sent without a size too, but is not
  // expected here; the Claude model lacks neither. The order is that of the request.
  const std::vector<std::string> expected = {"mystery-7b other 32768", "openrouter/acme/mystery-7b:free other 0",
                                             "gpt-4o-mini openai 0"};
  modelservice::GroupModelsRequest group;
  *group.mutable_models() = Parse<modelservice::LoadedModelList>(models).models();
  group.mutable_criteria()->add_properties("provider");
  UnknownCapture unknown;
  CallControl control;
  control.unknown = &unknown;
  const struct {
    const char* id;
    // Kept as functions so that each call runs in its own turn of the loop, after the capture was
    // cleared, and not while the table is built.
    std::function<std::unique_ptr<SerializedAnswer>()> call;
    bool told;
  } cases[] = {
      {"ClassifyModels",
       [&] {
         return handler_.ClassifyModels(Parse<modelservice::LoadedModelList>(models).SerializeAsString(), control);
       },
       true},
      {"GroupModels", [&] { return handler_.GroupModels(group.SerializeAsString(), control); }, true},
      {"malformed",
       [&] {
         // The length says five bytes but two follow, so decoding fails and there is nothing to
         // tell the sink.
         return handler_.ClassifyModels(std::string("\x0a\x05"
                                                    "ab",
                                                    4),
                                        control);
       },
       false},
      {"cancelled",
       [&] {
         // A copy, since the refusing admission must not stick to the control the other rows
         // share. The sink is copied along with it, so the test would notice a report from the
         // cancelled call.
         CallControl gone = control;
         gone.admit = [](size_t) { return false; };
         return handler_.ClassifyModels(Parse<modelservice::LoadedModelList>(models).SerializeAsString(), gone);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    unknown.clear();
    EXPECT_EQ(c.call()->code() == CallCode::kOk, c.told);
    const std::vector<UnknownCapture::Call> calls = unknown.calls();
    if (!c.told) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].models, expected);
    EXPECT_EQ(calls[0].otherProvider, 3u);  // the empty identifier is counted, not listed
    // These are openrouter/acme/mystery-7b:free, gpt-4o-mini and the model with the empty
    // identifier. The count for provider "other" above has Mystery-7B in place of gpt-4o-mini.
    EXPECT_EQ(calls[0].withoutContext, 3u);
  }
}

TEST_F(ClassificationHandlerTest, CriteriaWithoutUsableModelsAnswersTheError) {
  struct Case {
    const char* id;
    CallContext context;
    const char* error;
  } cases[] = {
      {"no value", CallContext(), "No models found in request context"},
      {"null shared list", CallContext(), "No models found in request context"},
      {"wire list instead of the internal record", CallContext(), "Invalid model format in request context"},
      {"some other value", CallContext(), "Invalid model format in request context"},
  };
  // A value is present but points to nothing, which must read as no models at all. The two values
  // after it are of types the handler does not take from a context: the protobuf list, despite its
  // like name, and a plain string.
  cases[1].context.SetValue(kModelsKey, std::shared_ptr<models::LoadedModelList>());
  cases[2].context.SetValue(kModelsKey, Parse<modelservice::LoadedModelList>(kMixedRequest));
  cases[3].context.SetValue(kModelsKey, std::string("gpt-4o"));
  for (Case& c : cases) {
    SCOPED_TRACE(c.id);
    log_.clear();
    const modelservice::ClassifiedModelResponse response = WithCriteria(c.context, "hierarchical: true");
    modelservice::ClassifiedModelResponse expected = CatalogueOnly();
    expected.set_error_message(c.error);
    EXPECT_TRUE(MessageDifferencer::Equals(response, expected)) << response.DebugString();
    // The whole log is compared, so the error must be the one line written: the call ends before
    // any model is enhanced.
    EXPECT_EQ(log_.messages(), Strings{std::string("Error: ") + c.error});
  }
}

TEST_F(ClassificationHandlerTest, SerializedCriteriaUseTheGivenContext) {
  modelservice::ClassificationCriteria criteria;
  criteria.set_hierarchical(true);
  // A call without models in its context is still answered: the code is kOk, as Encoded checks,
  // and the error stands in the message. Bytes that do not decode, further down, end in
  // kInvalidRequest instead.
  std::unique_ptr<SerializedAnswer> answer = handler_.ClassifyModelsWithCriteria(criteria.SerializeAsString(), {});
  modelservice::ClassifiedModelResponse expected = CatalogueOnly();
  expected.set_error_message("No models found in request context");
  EXPECT_EQ(Encoded(*answer), fixtures::Canonical(expected));

  answer = handler_.ClassifyModelsWithCriteria(std::string("\x0a\x05"
                                                           "ab",
                                                           4),
                                               {});
  EXPECT_EQ(answer->code(), CallCode::kInvalidRequest);
}

// Chosen around a minimum size of 8000: one model has exactly 8000 and stays, one has 7999 and
// goes, and the Gemini model gives no size and goes too. "exp" is marked experimental by its field
// and "old" deprecated by its metadata, so each needs its own include flag.
constexpr char kContextModels[] = R"pb(
  models { id: "gpt-4o" name: "gpt-4o" provider: "openai" context_size: 128000 }
  models { id: "claude-3-opus" name: "claude-3-opus" provider: "anthropic" context_size: 200000 }
  models { id: "gemini-1.5-pro" name: "gemini-1.5-pro" provider: "gemini" }
  models { id: "gpt-4o-preview-x" name: "gpt-4o-preview-x" provider: "openai" context_size: 8000 }
  models { id: "o1" name: "o1" provider: "openai" context_size: 7999 }
  models { id: "exp" name: "exp" provider: "openai" context_size: 9000 is_experimental: true }
  models { id: "old" name: "old" provider: "openai" context_size: 9000 metadata { key: "deprecated" value: "true" } }
)pb";

TEST_F(ClassificationHandlerTest, CriteriaFlatAnswerFollowsThePropertyList) {
  // Without properties the groups are by provider, family, type and capability, in that order, and
  // a model stands under each capability it has. In the second row "type" is named twice and makes
  // five groups each time, while "Type" matches nothing, hence ten lines.
  struct Case {
    const char* id;
    const char* criteria;
    Strings groups;
  } cases[] = {
      {"default properties; gemini's size comes after the filter",
       "min_context_size: 8000",
       {"provider=openai: gpt-4o gpt-4o-preview-x", "provider=anthropic: claude-3-opus",
        "family=GPT: gpt-4o gpt-4o-preview-x", "family=Claude 3: claude-3-opus", "type=GPT 4: gpt-4o gpt-4o-preview-x",
        "type=Opus: claude-3-opus", "capability=chat: gpt-4o claude-3-opus gpt-4o-preview-x",
        "capability=function-calling: gpt-4o claude-3-opus gpt-4o-preview-x",
        "capability=vision: gpt-4o claude-3-opus gpt-4o-preview-x"}},
      {"duplicates repeat; unknown names add nothing",
       R"pb(properties: "type" properties: "Type" properties: "type" include_experimental: true
            include_deprecated: true)pb",
       {"type=GPT 4: gpt-4o gpt-4o-preview-x", "type=Opus: claude-3-opus", "type=Pro: gemini-1.5-pro",
        "type=O Series: o1", "type=Standard: exp old", "type=GPT 4: gpt-4o gpt-4o-preview-x",
        "type=Opus: claude-3-opus", "type=Pro: gemini-1.5-pro", "type=O Series: o1", "type=Standard: exp old"}},
      {"context windows after enhancement",
       R"pb(properties: "context_window" properties: "multimodal")pb",
       {"context_window=Large (100K-200K): gpt-4o claude-3-opus", "context_window=Very Large (> 200K): gemini-1.5-pro",
        "context_window=Small (< 10K): gpt-4o-preview-x o1",
        "multimodal=Yes: gpt-4o claude-3-opus gemini-1.5-pro "
        "gpt-4o-preview-x o1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const CallContext context = ContextWith(kContextModels);
    log_.clear();
    const modelservice::ClassifiedModelResponse response = WithCriteria(context, c.criteria);
    EXPECT_EQ(RenderFlat(response), c.groups);
    EXPECT_EQ(response.hierarchical_groups_size(), 0);
    EXPECT_EQ(response.error_message(), "");
    EXPECT_EQ(response.available_properties_size(), 5);
    for (const std::string& line : log_.messages()) {
      EXPECT_EQ(line.find("hierarchical"), std::string::npos) << line;  // The flat branch logs nothing.
    }

    // The same criteria over the same models given as wire messages.
    modelservice::ClassifiedModelResponse given;
    // No context is involved here, so this shows that converting the wire models gives the same
    // answer as records that were attached beforehand.
    handler_.ClassifyModelsWithCriteria(Parse<modelservice::LoadedModelList>(kContextModels).models(),
                                        Parse<modelservice::ClassificationCriteria>(c.criteria), &given);
    EXPECT_TRUE(MessageDifferencer::Equals(given, response));
  }
}

TEST_F(ClassificationHandlerTest, CriteriaFilterBeforeEnhancingAndLeaveTheAttachedRecordsAlone) {
  models::ModelList records;
  const CallContext context = ContextWith(kContextModels, &records);
  // Copies of the records themselves. The list called records merely refers to them, so comparing
  // it with the context's list would not show a change made in place.
  std::vector<models::Model> before;
  for (const models::ModelRef& record : records) before.push_back(*record);

  const modelservice::ClassifiedModelResponse response =
      WithCriteria(context, R"pb(properties: "provider" hierarchical: true min_context_size: 8000)pb");
  EXPECT_EQ(response.classified_groups_size(), 0);
  // Three models pass the filter: gpt-4o and gpt-4o-preview-x under openai, and claude-3-opus
  // under anthropic. The property named in the criteria makes no flat groups, because the tree was
  // asked for.
  ASSERT_EQ(response.hierarchical_groups_size(), 2);

  // The attached records are read, never written.
  for (size_t i = 0; i < records.size(); ++i) {
    modelservice::Model now, then;
    models::ModelToProto(*records[i], &now);
    models::ModelToProto(before[i], &then);
    EXPECT_TRUE(MessageDifferencer::Equals(now, then)) << records[i]->ID;
    EXPECT_EQ(records[i]->OriginalProvider, before[i].OriginalProvider);
  }
  // The answer carries enhanced copies, in sorted order; gpt-4o-preview-x is
  // experimental only by enhancement, so it passed the filter.
  const modelservice::HierarchicalModelGroup& openai = response.hierarchical_groups(0);
  EXPECT_EQ(openai.group_value(), "openai");
  ASSERT_EQ(openai.children_size(), 1);
  ASSERT_EQ(openai.children(0).children_size(), 1);
  ASSERT_EQ(openai.children(0).children(0).models_size(), 2);
  // The record's name is "gpt-4o"; the spelling with a blank comes from the enhancement, and so
  // does the experimental mark checked next.
  EXPECT_EQ(openai.children(0).children(0).models(0).display_name(), "gpt 4o");
  EXPECT_TRUE(openai.children(0).children(0).models(1).is_experimental());

  const Strings lines = log_.messages();
  ASSERT_GE(lines.size(), 2u);
  // The count is three and not seven, which shows that the filter ran before the enhancement.
  EXPECT_EQ(lines.front(), "[DEBUG] Starting model enhancement for 3 models...");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Using hierarchical classification by provider > type > version"),
            lines.end());
  EXPECT_EQ(lines.back(), "Returning hierarchical classification with 2 root groups and 3 models");
}

// Calls on one attached list share it without changing it, so any number of
// them at once give the answer of one alone.
TEST_F(ClassificationHandlerTest, ConcurrentCriteriaCallsOnOneListAgree) {
  // Held by a shared pointer, so that all threads work on the same records and not on copies of
  // their own.
  auto shared = std::make_shared<models::LoadedModelList>();
  shared->Models = fixtures::RecordsFrom(fixtures::RealisticModels(300));
  CallContext context;
  context.SetValue(kModelsKey, shared);
  const std::string criteria = R"pb(include_experimental: true include_deprecated: true)pb";
  // Both answers are made before any thread starts, and serve as the measure for the concurrent
  // ones.
  const std::string alone = fixtures::Canonical(WithCriteria(context, criteria));
  const std::string tree = fixtures::Canonical(WithCriteria(context, "hierarchical: true"));

  std::vector<std::string> answers(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < answers.size(); ++t) {
    threads.emplace_back([&, t] {
      // Even threads ask for flat groups and odd ones for the tree. Each writes only its own
      // element of a vector that no longer grows, so no lock is needed; t is captured by value
      // because the loop goes on changing it.
      answers[t] = fixtures::Canonical(WithCriteria(context, t % 2 == 0 ? criteria : "hierarchical: true"));
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < answers.size(); ++t) EXPECT_EQ(answers[t], t % 2 == 0 ? alone : tree) << "thread " << t;
}

TEST_F(ClassificationHandlerTest, CriteriaAcceptsASharedListAndAnEmptyOne) {
  auto shared = std::make_shared<models::LoadedModelList>();
  CallContext context;
  context.SetValue(kModelsKey, shared);
  modelservice::ClassifiedModelResponse response = WithCriteria(context, "hierarchical: true");
  // A list that is there but empty is no error, unlike the null pointer tested above: the tree is
  // simply empty.
  EXPECT_EQ(response.error_message(), "");
  EXPECT_EQ(response.hierarchical_groups_size(), 0);
  EXPECT_EQ(log_.messages().back(), "Returning hierarchical classification with 0 root groups and 0 models");

  // Filled after it was attached. The context holds the pointer, so the next call sees these
  // models without SetValue being called again.
  shared->Models = fixtures::RecordsFrom(Parse<modelservice::LoadedModelList>(kContextModels));
  // A null among the records has to be passed over. The expected groups hold the models on both
  // sides of it in their usual order.
  shared->Models.insert(shared->Models.begin() + 1, nullptr);  // an embedder's slip
  response = WithCriteria(context, R"pb(properties: "provider")pb");
  EXPECT_EQ(RenderFlat(response), (Strings{"provider=openai: gpt-4o gpt-4o-preview-x o1",
                                           "provider=anthropic: claude-3-opus", "provider=gemini: gemini-1.5-pro"}));
}

// GroupModels: the criteria call over models sent with the request.
class GroupModelsTest : public ClassificationHandlerTest {
 protected:
  // An empty list gives the bytes of the criteria alone, which tests append to models they have
  // encoded by hand.
  static std::string GroupRequest(const modelservice::LoadedModelList& list, const std::string& criteria) {
    modelservice::GroupModelsRequest request;
    *request.mutable_models() = list.models();
    *request.mutable_criteria() = Parse<modelservice::ClassificationCriteria>(criteria);
    return request.SerializeAsString();
  }
};

TEST_F(GroupModelsTest, AnswersAndLogsAsTheCriteriaCallOverTheAttachedModels) {
  modelservice::LoadedModelList mixed = fixtures::RealisticModels(400);
  mixed.MergeFrom(fixtures::AwkwardModels());
  const struct {
    const char* id;
    modelservice::LoadedModelList models;
  } lists[] = {
      {"filter fixture", Parse<modelservice::LoadedModelList>(kContextModels)},
      {"realistic and awkward models", mixed},
      {"no models", {}},
  };
  const char* criteriaRows[] = {
      "",
      R"pb(properties: "provider" properties: "context_window" properties: "multimodal")pb",
      R"pb(properties: "series" properties: "variant" properties: "capability")pb",
      "min_context_size: 8000",
      "min_context_size: -5",
      "include_experimental: true",
      "include_deprecated: true",
      R"pb(include_experimental: true include_deprecated: true min_context_size: 100000)pb",
      "hierarchical: true",
      R"pb(hierarchical: true properties: "provider" min_context_size: 8000 include_deprecated: true)pb",
      R"pb(properties: "no such property")pb",
      R"pb(properties: "type" properties: "Type" properties: "type")pb",
  };
  for (const auto& list : lists) {
    CallContext attached;
    // Attached by value here, where other tests attach a shared pointer; both forms are accepted.
    // The two empty strings are the remaining members of the record.
    attached.SetValue(kModelsKey, models::LoadedModelList{fixtures::RecordsFrom(list.models), "", ""});
    // Three lists times twelve criteria. Each pair is answered three ways, from the context, from
    // wire messages and from bytes, and the first is what the others are compared with.
    for (const char* criteria : criteriaRows) {
      SCOPED_TRACE(std::string(list.id) + " / " + criteria);
      log_.clear();
      const modelservice::ClassifiedModelResponse expected = WithCriteria(attached, criteria);
      const Strings expectedLines = log_.messages();
      modelservice::ClassifiedModelResponse given;
      handler_.ClassifyModelsWithCriteria(list.models.models(), Parse<modelservice::ClassificationCriteria>(criteria),
                                          &given);
      EXPECT_EQ(fixtures::Canonical(given), fixtures::Canonical(expected));

      // -log dumps ClassifyModels requests only; the criteria call has none.
      for (const ModelClassificationHandler* handler : {&handler_, &loggingHandler_}) {
        // Also drops the lines of the message call just above, which are not compared. The lines
        // of each byte call are held against those of the call with the attached models.
        log_.clear();
        std::unique_ptr<SerializedAnswer> answer = handler->GroupModels(GroupRequest(list.models, criteria), {});
        EXPECT_EQ(Encoded(*answer), fixtures::Canonical(expected));
        EXPECT_EQ(log_.messages(), expectedLines);
      }
    }
  }
}

// The request's bytes are read as protobuf's parser reads them: what it
// refuses is refused with the reason and no log line; what it accepts
// (criteria in pieces, unknown fields, other wire types) is answered as the
// parsed request.
// An answer shares all it refers to (request bytes, catalogue, the engine's
// labels): it is written on another thread once the handler and classifier
// that made it are gone. The request is large enough for models to be
// encoded again from its bytes as the answer is written.
TEST_F(GroupModelsTest, AnAnswerIsWrittenAfterItsHandlerIsGone) {
  modelservice::LoadedModelList large = fixtures::RealisticModels(200);
  // 200 models with 24 KiB of description each make a request of nearly 5 MB.
  for (modelservice::Model& model : *large.mutable_models()) model.set_description(std::string(24 * 1024, 'd'));
  // A null pointer stands for the call without criteria. The cast is needed because the list would
  // otherwise hold two different types.
  for (const char* criteria : {static_cast<const char*>(nullptr), R"pb(properties: "type")pb"}) {
    SCOPED_TRACE(criteria == nullptr ? "ClassifyModels" : criteria);
    modelservice::ClassifiedModelResponse expected;
    if (criteria == nullptr) {
      expected = Classify(large);
    } else {
      handler_.ClassifyModelsWithCriteria(large.models(), Parse<modelservice::ClassificationCriteria>(criteria),
                                          &expected);
    }
    std::unique_ptr<SerializedAnswer> answer;
    {
      // The classifier is handed over without keeping a reference, so the answer is the only thing
      // that can still hold on to it when this block ends. The log is null: nothing needs to be
      // captured here.
      ModelClassificationHandler handler(classifiers::NewModelClassifier(), false, nullptr);
      std::string request = criteria == nullptr ? large.SerializeAsString() : GroupRequest(large, criteria);
      // The request is moved in, since the local string is gone as well by the time the answer is
      // written.
      answer = criteria == nullptr ? handler.ClassifyModels(std::move(request), {})
                                   : handler.GroupModels(std::move(request), {});
    }
    std::string written;
    // Joined at once, so written is complete and can be read without a lock.
    std::thread([&] { written = Encoded(*answer); }).join();
    EXPECT_EQ(written, fixtures::Canonical(expected));
  }
}

// A stream that cannot take the whole answer fails the write with a code
// that says so, never as a success.
TEST_F(GroupModelsTest, AWriteThatCannotCompleteSaysSo) {
  const modelservice::LoadedModelList mixed = fixtures::RealisticModels(50);
  const struct {
    const char* call;
    std::string request;
  } calls[] = {
      {"ClassifyModels", mixed.SerializeAsString()},
      {"GroupModels, flat groups", GroupRequest(mixed, R"pb(properties: "provider")pb")},
      {"GroupModels, the tree", GroupRequest(mixed, R"pb(hierarchical: true)pb")},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.call);
    std::unique_ptr<SerializedAnswer> answer = std::string_view(c.call) == "ClassifyModels"
                                                   ? handler_.ClassifyModels(c.request, {})
                                                   : handler_.GroupModels(c.request, {});
    ASSERT_EQ(answer->code(), CallCode::kOk) << answer->error();
    // Half the announced size, so the stream has to give out somewhere in the answer, whatever its
    // length.
    std::string bytes(answer->size() / 2, '\0');
    google::protobuf::io::ArrayOutputStream half(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_FALSE(answer->WriteTo(&half));
    // The code was kOk before the write, so a caller has to look at it again afterwards; the
    // failed write changes it and leaves a text that explains it.
    EXPECT_EQ(answer->code(), CallCode::kInternal);
    EXPECT_FALSE(answer->error().empty());
  }
}

TEST_F(GroupModelsTest, ReadsTheRequestAsTheParserDoes) {
  const modelservice::LoadedModelList fixture = Parse<modelservice::LoadedModelList>(kContextModels);
  const std::string valid = GroupRequest(fixture, R"pb(properties: "provider")pb");
  modelservice::LoadedModelList badModel = fixture;
  badModel.mutable_models(3)->set_name("\xc3");
  modelservice::GroupModelsRequest badCriteria;
  badCriteria.mutable_criteria()->add_properties("type\xff");
  std::vector<BadRequest> cases = WireFaults();
  // In a valid request the criteria come after the models, so cutting off two bytes hits field 2.
  // In the row with pieces the properties add up to "type" and "id", and field 5 is sent once more
  // as 0, which replaces what the first piece may have set.
  cases.insert(cases.end(),
               {
                   {"truncated inside the criteria", valid.substr(0, valid.size() - 2), "truncated field 2"},
                   {"invalid UTF-8 in a model's name", GroupRequest(badModel, ""),
                    "model 3: invalid UTF-8 in string field \"name\""},
                   {"invalid UTF-8 in a property name", badCriteria.SerializeAsString(),
                    "criteria: invalid UTF-8 in string field \"properties\""},
                   {"criteria that are no message", std::string("\x12\x02\xff\xff", 4), "criteria: invalid tag"},
                   {"criteria in two pieces: lists add up, the later scalar wins",
                    GroupRequest(fixture, R"pb(properties: "type" hierarchical: true)pb") +
                        std::string("\x12\x04\x0a\x02id\x12\x02\x28\x00", 10),
                    nullptr},
                   {"unknown fields and other wire types",
                    valid + std::string("\x08\x05", 2) + std::string("\x10\x01", 2) + std::string("\xa0\x06\x01", 3) +
                        std::string("\x1b\x1c", 2),
                    nullptr},
               });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    modelservice::GroupModelsRequest parsed;
    // protobuf's own parser is the judge: it must refuse exactly the rows that have a reason. A
    // row that it reads differently than the table says ends the test here, before the handler is
    // asked.
    ASSERT_EQ(parsed.ParseFromString(c.bytes), c.reason == nullptr);
    log_.clear();
    std::unique_ptr<SerializedAnswer> answer = handler_.GroupModels(c.bytes, {});
    if (c.reason != nullptr) {
      ExpectUnparsable(*answer, c.reason);
      continue;
    }
    modelservice::ClassifiedModelResponse expected;
    // Made from what the parser read out of the same bytes, so the handler's reading of pieces and
    // unknown fields is compared with the parser's.
    handler_.ClassifyModelsWithCriteria(parsed.models(), parsed.criteria(), &expected);
    EXPECT_EQ(Encoded(*answer), fixtures::Canonical(expected));
  }
}

TEST_F(GroupModelsTest, AnswersThatCannotFitAreRefused) {
  const std::string tooLong = "Error: the answer would exceed 52428800 bytes";
  const std::string tooMany =
      "Error: more than " + std::to_string(handler_.maxModels()) + " models cannot be answered within 52428800 bytes";
  // `count` models without a field, then the criteria.
  auto empties = [](size_t count, const std::string& criteria) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += std::string("\x0a\x00", 2);
    // Encoded messages that are put one after the other read as one merged message, so the
    // criteria can be appended to the models as they are.
    return bytes + GroupRequest({}, criteria);
  };
  const size_t most = handler_.maxModels();
  std::string manyTimes;
  // Each mention of a property makes its groups anew, so 300 mentions of "provider" repeat a
  // thousand models up to 300 times and outgrow the limit, though the request itself is small.
  for (int i = 0; i < 300; ++i) manyTimes += R"pb(properties: "provider" )pb";
  // The bound on the count applies to the models that pass the filter: the third row sends as many
  // as the first two, but none has a size of at least 1, so it is answered. In the second row they
  // all pass and are refused, although no group would have held them.
  const struct {
    const char* id;
    std::string request;
    std::string line;  // the one log line; empty when the call is answered
  } cases[] = {
      {"more models than any answer holds", empties(most + 1, "hierarchical: true"), tooMany},
      {"as many, even when no property groups them", empties(most + 1, R"pb(properties: "none")pb"), tooMany},
      {"as many, all left out by the filter", empties(most + 1, "min_context_size: 1"), ""},
      // Some 52 bytes each in an answer: measured before any record is kept.
      {"fewer, but their tree too large", empties(most * 9 / 16, "hierarchical: true"), tooLong},
      // A property that may leave models out: found once the groups are made.
      {"fewer, but their groups too large", empties(most * 9 / 16, R"pb(properties: "capability")pb"), tooLong},
      {"a property named so often that its groups outgrow the answer",
       GroupRequest(fixtures::RealisticModels(1000), manyTimes), tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    log_.clear();
    std::unique_ptr<SerializedAnswer> answer = handler_.GroupModels(c.request, {});
    if (c.line.empty()) {
      EXPECT_EQ(answer->code(), CallCode::kOk) << answer->error();
      continue;
    }
    EXPECT_EQ(answer->code(), CallCode::kTooLarge);
    EXPECT_EQ(log_.messages(), Strings{c.line});
  }
  // In process no message limit applies.
  CallControl unlimited;
  // Takes the row with the property named 300 times, which was refused above. The index depends on
  // the order of the rows.
  unlimited.unlimitedAnswer = true;
  EXPECT_EQ(handler_.GroupModels(cases[5].request, unlimited)->code(), CallCode::kOk);
}

// The service's answers are bounded by one gRPC message; a handler given a
// small bound shows where that bound falls on a few hundred models instead
// of a million. The answer sizes come from the calls on messages, which no
// bound limits.
TEST_F(GroupModelsTest, TheLargestAnswerWithinTheLimitIsGivenAndOneModelMoreRefused) {
  // 16 * 1024 is 16384, the number that must appear in the errors below. It is given to the
  // handler as its last argument.
  constexpr size_t kLimit = 16 * 1024;
  const ModelClassificationHandler handler(classifier_, false, &log_, logging::LogLevel::kDebug, kLimit);
  const std::string tooMany =
      "more than " + std::to_string(handler.maxModels()) + " models cannot be answered within 16384 bytes";
  auto empties = [](size_t count) {
    modelservice::LoadedModelList list;
    for (size_t i = 0; i < count; ++i) list.add_models();
    return list;
  };
  const struct {
    const char* id;
    const char* criteria;  // null: ClassifyModels
  } calls[] = {
      {"ClassifyModels", nullptr},
      {"GroupModels, tree", "hierarchical: true"},
      {"GroupModels, the default flat groups", ""},
      {"GroupModels, a property that may leave models out", R"pb(properties: "capability")pb"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.id);
    // The answer to count models without fields, made by the message call that no limit holds
    // back. Its length tells whether the byte call has to answer or refuse that many.
    auto expected = [&](size_t count) {
      modelservice::ClassifiedModelResponse response;
      if (call.criteria == nullptr) {
        handler.ClassifyModels(empties(count), &response);
      } else {
        handler.ClassifyModelsWithCriteria(empties(count).models(),
                                           Parse<modelservice::ClassificationCriteria>(call.criteria), &response);
      }
      return fixtures::Canonical(response);
    };
    // The largest count whose answer fits; the count bound lies beyond it.
    size_t fits = 0;
    // The search keeps fits at a count whose answer is within the limit and over at one whose
    // answer is beyond it; the two asserts check this at the start. Each step moves one of them to
    // the middle, and it ends when they are neighbours. This relies on answers growing with the
    // number of models.
    size_t over = handler.maxModels() + 1;
    ASSERT_LE(expected(fits).size(), kLimit);
    ASSERT_GT(expected(over).size(), kLimit);
    while (over - fits > 1) {
      const size_t middle = (fits + over) / 2;
      (expected(middle).size() <= kLimit ? fits : over) = middle;
    }

    // The counts lie on both sides of each bound: fits and fits + 1 around the size limit,
    // maxModels() and one more around the count bound. Up to maxModels() the refusal speaks of the
    // answer's size, beyond it of the number of models.
    const struct {
      const char* id;
      size_t models;
      std::string error;  // empty when answered; else what the error starts with
    } cases[] = {
        {"largest answer that fits", fits, ""},
        {"one model more: measured, then refused", fits + 1, "the answer would "},
        {"as many models as the count bound allows", handler.maxModels(), "the answer would "},
        {"one more: refused from the count alone", handler.maxModels() + 1, tooMany},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      const std::string request = call.criteria == nullptr ? empties(c.models).SerializeAsString()
                                                           : GroupRequest(empties(c.models), call.criteria);
      log_.clear();
      std::unique_ptr<SerializedAnswer> answer =
          call.criteria == nullptr ? handler.ClassifyModels(request, {}) : handler.GroupModels(request, {});
      if (c.error.empty()) {
        EXPECT_EQ(Encoded(*answer), expected(c.models));
        continue;
      }
      EXPECT_EQ(answer->code(), CallCode::kTooLarge);
      // rfind from position 0 can only match at the very start, so this checks that the error
      // begins with the expected text.
      EXPECT_EQ(answer->error().rfind(c.error, 0), 0u) << answer->error();
      EXPECT_NE(answer->error().find("16384"), std::string::npos) << answer->error();
      ASSERT_FALSE(log_.messages().empty());
      // Just the last line is compared, because a call that is refused after measuring may have
      // logged its first steps.
      EXPECT_EQ(log_.messages().back(), "Error: " + answer->error());
    }
  }
}

// Either call on serialized bytes: admission is asked with the count of the
// request's models, and a refusal or a cancellation ends the call unlogged.
TEST_F(GroupModelsTest, AdmissionSeesTheCountAndCancellationEndsTheCall) {
  const std::string classify = fixtures::RealisticModels(3000).SerializeAsString();
  // Many of these models would be filtered out, yet the count expected below is 3000: admission is
  // asked about the models sent, not about those that pass the criteria.
  const std::string group = GroupRequest(fixtures::RealisticModels(3000), "min_context_size: 100000");
  const struct {
    const char* id;
    std::function<std::unique_ptr<SerializedAnswer>(const CallControl&)> call;
  } calls[] = {
      {"ClassifyModels", [&](const CallControl& control) { return ClassifySerialized(classify, false, control); }},
      {"GroupModels", [&](const CallControl& control) { return handler_.GroupModels(group, control); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.id);
    log_.clear();
    // Set back for each call, so that a count left over from the one before cannot pass for this
    // one's.
    size_t seen = 0;
    CallControl refuse;
    refuse.admit = [&seen](size_t models) {
      seen = models;
      return false;
    };
    EXPECT_EQ(c.call(refuse)->code(), CallCode::kCancelled);
    EXPECT_EQ(seen, 3000u);
    EXPECT_EQ(log_.messages(), Strings{});

    // No admission is set here, so the call can end in kCancelled only through the cancelled check
    // itself.
    CallControl cancelled;
    cancelled.cancelled = [] { return true; };
    EXPECT_EQ(c.call(cancelled)->code(), CallCode::kCancelled);
  }
}

}  // namespace
}  // namespace handlers
