// The models of one call, as the classification steps read them: one at a
// time, as wire models, whatever form the caller holds them in (serialized
// request bytes, parsed wire messages, or internal records).
#ifndef HANDLERS_MODEL_SOURCE_H_
#define HANDLERS_MODEL_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <google/protobuf/io/zero_copy_stream.h>

#include "base/result.h"
#include "models/model.h"
#include "models/proto/models.pb.h"

namespace handlers {

// One model as read from a source.
struct LoadedModel {
  // The model as the client sent it, in a scratch message owned by the source
  // that the caller may change; valid until the next Load. Null when the
  // model cannot be decoded.
  modelservice::Model* wire = nullptr;
  // The provider text exactly as the client wrote it; labels the provider
  // level of a tree.
  std::string_view originalProvider;
};

class ModelSource {
 public:
  virtual ~ModelSource() = default;

  // Number of models.
  virtual size_t size() const = 0;

  // Model `index`, decoded or copied into the source's scratch message.
  virtual LoadedModel Load(size_t index) = 0;

  // Writes model `index` as the client sent it into `out`, replacing what it
  // held. Only for models that Load has decoded once.
  virtual void CopyTo(size_t index, modelservice::Model* out) const = 0;

  // Another reader of the same models with a scratch message of its own, so
  // that another thread can Load at the same time; null when the source
  // cannot be read that way. This source must outlive it.
  virtual std::unique_ptr<ModelSource> Fork() const { return nullptr; }

  // Why model `index` cannot be decoded, for a Load that gave null.
  virtual std::string Diagnose(size_t index) const { return "model " + std::to_string(index) + " cannot be read"; }
};

// The models of a parsed wire list. The list must outlive the source.
class WireModels final : public ModelSource {
 public:
  explicit WireModels(const google::protobuf::RepeatedPtrField<modelservice::Model>& models) : models_(models) {}

  size_t size() const override { return static_cast<size_t>(models_.size()); }
  LoadedModel Load(size_t index) override;
  void CopyTo(size_t index, modelservice::Model* out) const override;

 private:
  const google::protobuf::RepeatedPtrField<modelservice::Model>& models_;
  modelservice::Model scratch_;
};

// Internal records, as an embedding program attaches them to a criteria
// call. The records are only read; they must outlive the source.
class RecordModels final : public ModelSource {
 public:
  explicit RecordModels(const models::ModelList& records);

  size_t size() const override { return records_.size(); }
  LoadedModel Load(size_t index) override;
  void CopyTo(size_t index, modelservice::Model* out) const override;

 private:
  std::vector<const models::Model*> records_;  // Null references dropped.
  modelservice::Model scratch_;
};

// The bytes of a serialized request and what keeps them alive. Whatever
// reads them shares the owner, so an answer made from them may be written
// after its caller has let go of the request, or on another thread.
class RequestBytes {
 public:
  // Takes the bytes over; implicit, as a request in a string is the usual case.
  RequestBytes(std::string bytes) : RequestBytes(std::make_shared<const std::string>(std::move(bytes))) {}

  // Bytes that `owner` keeps alive, such as received buffers; a null owner
  // leaves that to the caller, who must then outlive every reader.
  RequestBytes(std::string_view bytes, std::shared_ptr<const void> owner) : owner_(std::move(owner)), view_(bytes) {}

  std::string_view view() const { return view_; }

 private:
  explicit RequestBytes(const std::shared_ptr<const std::string>& owned) : owner_(owned), view_(*owned) {}

  std::shared_ptr<const void> owner_;
  std::string_view view_;
};

// The models of a serialized LoadedModelList or GroupModelsRequest (both
// carry them as field 1), each decoded only when read.
class SerializedModels final : public ModelSource {
 public:
  // `bytes` must have passed ReadRequestShape or ReadGroupRequestShape, which
  // counted `count` models.
  SerializedModels(RequestBytes bytes, size_t count);

  size_t size() const override { return spans_->size(); }
  LoadedModel Load(size_t index) override;
  void CopyTo(size_t index, modelservice::Model* out) const override;
  std::unique_ptr<ModelSource> Fork() const override;
  std::string Diagnose(size_t index) const override;

 private:
  struct Span {
    uint32_t offset;
    uint32_t size;
  };

  SerializedModels(RequestBytes bytes, std::shared_ptr<const std::vector<Span>> spans)
      : bytes_(std::move(bytes)), spans_(std::move(spans)) {}

  std::string_view bytes(size_t index) const {
    return bytes_.view().substr((*spans_)[index].offset, (*spans_)[index].size);
  }

  RequestBytes bytes_;
  // Shared with the forks, which read the same models.
  std::shared_ptr<const std::vector<Span>> spans_;
  modelservice::Model scratch_;
};

// The top level of a serialized LoadedModelList.
struct RequestShape {
  size_t models = 0;
};

// Reads the top level of a serialized LoadedModelList without decoding its
// models: counts them and checks everything else a full parse would (tags,
// lengths, the two default texts being UTF-8), or says why the bytes cannot
// be a LoadedModelList. Stops counting, and checking, once there are more
// than `enough` models. Allocates nothing, however many models the bytes
// hold.
base::Result<RequestShape> ReadRequestShape(std::string_view bytes, size_t enough);

// The same over bytes in pieces, such as a gRPC message as received.
base::Result<RequestShape> ReadRequestShape(google::protobuf::io::ZeroCopyInputStream* bytes, size_t enough);

// The top level of a serialized GroupModelsRequest.
struct GroupRequestShape {
  size_t models = 0;
  // Every occurrence of the criteria field merged, as a full parse does.
  modelservice::ClassificationCriteria criteria;
};

// Reads a serialized GroupModelsRequest without decoding its models: counts
// them, decodes the criteria and checks the rest as a full parse would, or
// says why the bytes cannot be a GroupModelsRequest. Allocates nothing per
// model.
base::Result<GroupRequestShape> ReadGroupRequestShape(std::string_view bytes);

}  // namespace handlers

#endif  // HANDLERS_MODEL_SOURCE_H_
