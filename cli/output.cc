/*
 * Writes a serialized answer to a stdio stream along one of two paths chosen by the format. JSON
 * goes through a protobuf stream adaptor that ends in fwrite. The two text formats decode one
 * top-level field at a time, append its lines to a shared buffer and write that out in batches. On
 * both paths false means failure, and an error text left empty means that writing failed.
 * WriteAnswer flushes the stream at the end and turns the outcome into a Result.
 */
#include "cli/output.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/type_resolver_util.h>

#include "formats/answer_json.h"
#include "logging/logger.h"
#include "models/proto/models.pb.h"

namespace cli {
namespace {

// The block size of the JSON adaptor and the threshold of TextWriter::Flush. For text it is no
// upper bound: a whole top-level field is appended before the size is looked at.
constexpr size_t kFlushBytes = 64 * 1024;

// A context size in tree and ids: "-" when unknown (0 on the wire), which no
// script can take for a size and sum or compare, as it would a 0.
std::string ContextText(const modelservice::Model& model) {
  return model.context_size() != 0 ? std::to_string(model.context_size()) : "-";
}

// Hands the JSON printer's output to a stdio stream.
class FileStream final : public google::protobuf::io::CopyingOutputStream {
 public:
  explicit FileStream(std::FILE* file) : file_(file) {}
  bool Write(const void* buffer, int size) override {
    // With an item size of 1 fwrite returns a byte count, so a short write compares unequal and
    // the false stops the adaptor.
    return std::fwrite(buffer, 1, static_cast<size_t>(size), file_) == static_cast<size_t>(size);
  }

 private:
  std::FILE* const file_;
};

// Builds the text of the tree and ids formats, handing it on in batches.
class TextWriter {
 public:
  TextWriter(Format format, std::FILE* out) : format_(format), out_(out) {}

  // Goes depth first: the group's heading, its own models one level in, then its children at that
  // same level. With groups at depths 0, 1 and 2, the models of the innermost are indented by 6
  // spaces. The ids format walks in the same order but ignores the depth.
  void Tree(const modelservice::HierarchicalModelGroup& group, int depth) {
    if (format_ == Format::kIds) {
      for (const modelservice::Model& model : group.models()) idsLine(model);
    } else {
      header(depth, {}, group.group_value(), CountModels(group));
      modelLines(group.models(), depth + 1);
    }
    for (const modelservice::HierarchicalModelGroup& child : group.children()) Tree(child, depth + 1);
  }

  // The ids format returns before the heading, so that its output holds model lines alone.
  void Flat(const modelservice::ClassifiedModelGroup& group) {
    if (format_ == Format::kIds) {
      for (const modelservice::Model& model : group.models()) idsLine(model);
      return;
    }
    header(0, group.property_name(), group.property_value(), static_cast<size_t>(group.models_size()));
    modelLines(group.models(), 1);
  }

  // The ids format drops the message, since a reader of its columns would take the line for a
  // model. Elsewhere it becomes a line of the output and does not make WriteAnswer fail.
  void Error(std::string_view message) {
    if (format_ == Format::kIds) return;
    text_.append("error: ");
    logging::AppendSanitized(message, text_);
    text_.push_back('\n');
  }

  // Writes what has gathered once there is enough of it, or `always`.
  bool Flush(bool always) {
    // True here may mean that nothing was written yet, so the last call has to pass `always`. The
    // text is cleared even after a failed write, which is therefore not tried again.
    if (text_.size() < kFlushBytes && !always) return true;
    const bool written = std::fwrite(text_.data(), 1, text_.size(), out_) == text_.size();
    text_.clear();
    return written;
  }

 private:
  // Counts the models of the whole subtree: a group with none of its own and children of 2 and 3
  // is headed "(5)".
  static size_t CountModels(const modelservice::HierarchicalModelGroup& group) {
    size_t count = static_cast<size_t>(group.models_size());
    for (const modelservice::HierarchicalModelGroup& child : group.children()) count += CountModels(child);
    return count;
  }

  void header(int depth, std::string_view name, std::string_view value, size_t models) {
    text_.append(static_cast<size_t>(depth) * 2, ' ');
    if (!name.empty()) {
      logging::AppendSanitized(name, text_);
      text_.append(": ");
    }
    if (value.empty()) {
      text_.append("(none)");
    } else {
      logging::AppendSanitized(value, text_);
    }
    text_.append(" (").append(std::to_string(models)).append(")\n");
  }

  // The identifiers padded to the longest of the group, so that the sizes
  // and capabilities line up.
  void modelLines(const google::protobuf::RepeatedPtrField<modelservice::Model>& models, int depth) {
    // Identifiers are sanitized before they are measured, because escaping can lengthen them.
    // ids[i] belongs to models[i].
    std::vector<std::string> ids;
    size_t width = 0;
    for (const modelservice::Model& model : models) {
      ids.push_back(logging::Sanitize(model.id()));
      width = std::max(width, ids.back().size());
    }
    for (int i = 0; i < models.size(); ++i) {
      const modelservice::Model& model = models[i];
      // For identifiers of 6 and 10 bytes the width is 10, so they get 6 and 2 spaces after them.
      text_.append(static_cast<size_t>(depth) * 2, ' ').append(ids[i]).append(width - ids[i].size() + 2, ' ');
      const std::string context = ContextText(model);
      // Sizes are right-aligned to 7 characters: "128000" gets one space, "-" six. The comparison
      // keeps the unsigned subtraction from wrapping round for longer numbers.
      text_.append(context.size() < 7 ? 7 - context.size() : 0, ' ').append(context);
      for (int c = 0; c < model.capabilities_size(); ++c) {
        text_.append(c == 0 ? "  " : ", ");
        logging::AppendSanitized(model.capabilities(c), text_);
      }
      text_.push_back('\n');
    }
  }

  // Backslashes are doubled as well, so that an escaped tab and a name
  // that holds the two characters "\t" read differently.
  void idsLine(const modelservice::Model& model) {
    // A tab follows each of the five fields, empty ones too, so the context size stays in the
    // sixth column.
    for (const std::string* field :
         {&model.id(), &model.provider(), &model.series(), &model.type(), &model.version()}) {
      std::string_view text = *field;
      // Splits the text at its backslashes, so that only those are doubled and not the ones that
      // AppendSanitized adds. For a\b this appends "a" and two backslashes, and the "b" is left
      // for the call after the loop.
      for (size_t slash; (slash = text.find('\\')) != std::string_view::npos; text.remove_prefix(slash + 1)) {
        logging::AppendSanitized(text.substr(0, slash), text_);
        text_.append("\\\\");
      }
      logging::AppendSanitized(text, text_);
      text_.push_back('\t');
    }
    text_.append(ContextText(model)).push_back('\n');
  }

  const Format format_;
  std::FILE* const out_;
  std::string text_;
};

bool WriteJson(std::string_view answer, std::FILE* out, std::string* error) {
  FileStream file(out);
  google::protobuf::io::CopyingOutputStreamAdaptor json(&file, kFlushBytes);
  // The adaptor is flushed before fputc, which bypasses it: otherwise the line end would come
  // before JSON still held in the adaptor.
  return formats::PrintAnswerJson(answer, &json, error) && json.Flush() && std::fputc('\n', out) != EOF;
}

bool WriteText(std::string_view answer, Format format, std::FILE* out, std::string* error) {
  TextWriter writer(format, out);
  // Both messages are reused from field to field. ParseFromArray clears its message first, so
  // nothing of the previous group remains.
  modelservice::HierarchicalModelGroup tree;
  modelservice::ClassifiedModelGroup flat;
  // Tells the two reasons for a false from the callback apart: it stays true when a group does not
  // parse and turns false when a flush fails.
  bool written = true;
  const bool decoded = formats::ForEachAnswerField(answer, [&](uint32_t number, std::string_view bytes) {
    switch (number) {
      case modelservice::ClassifiedModelResponse::kHierarchicalGroupsFieldNumber:
        if (!tree.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
        writer.Tree(tree, 0);
        break;
      case modelservice::ClassifiedModelResponse::kClassifiedGroupsFieldNumber:
        if (!flat.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
        writer.Flat(flat);
        break;
      case modelservice::ClassifiedModelResponse::kErrorMessageFieldNumber: writer.Error(bytes); break;
      default:  // the catalogue
        break;
    }
    written = writer.Flush(false);
    return written;
  });
  // The last flush runs only for an answer decoded to its end. After a decoding failure the text
  // still gathered is dropped, though earlier batches may already be out.
  if (decoded && writer.Flush(true)) return true;
  *error = decoded || !written ? "writing failed" : "the answer cannot be decoded";
  return false;
}

}  // namespace

base::Result<base::Done> WriteAnswer(std::string_view answer, Format format, std::FILE* out) {
  std::string error;
  const bool written =
      format == Format::kJson ? WriteJson(answer, out, &error) : WriteText(answer, format, out, &error);
  // Flushed after a failure as well. stdio buffers, so an fwrite can succeed and the error, such
  // as a full disk, show only here.
  const bool flushed = std::fflush(out) == 0;
  if (written && flushed) return base::Done();
  return base::Result<base::Done>::Failure(error.empty() ? "writing failed" : std::move(error));
}

}  // namespace cli
