#include "formats/model_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/util/json_util.h>

#include "base/utf8.h"
#include "formats/json_scanner.h"
#include "formats/message_types.h"
#include "formats/plain_json.h"

namespace formats {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The start of an error message: the input's name, when it has one.
std::string Where(std::string_view name) { return name.empty() ? std::string() : std::string(name) + ": "; }

// The input in chunks, handed out as they are asked for.
class ChunkReader {
 public:
  virtual ~ChunkReader() = default;
  // The next chunk; false at the end of the input or on a failure (error()).
  virtual bool Next(std::string_view* chunk) = 0;
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// The bytes of a file descriptor, read as they are asked for.
class FdReader final : public ChunkReader {
 public:
  explicit FdReader(int fd) : fd_(fd), buffer_(new char[kChunkBytes]) {}

  bool Next(std::string_view* chunk) override {
    for (;;) {
      const ssize_t n = read(fd_, buffer_.get(), kChunkBytes);
      if (n > 0) {
        *chunk = std::string_view(buffer_.get(), static_cast<size_t>(n));
        return true;
      }
      if (n == 0) return false;
      if (errno != EINTR) {
        error_ = std::strerror(errno);
        return false;
      }
    }
  }

 private:
  const int fd_;
  std::unique_ptr<char[]> buffer_;
};

// Text in memory, handed out in pieces of the size a file would be read in,
// so that the scanner's progress reports come as often.
class TextReader final : public ChunkReader {
 public:
  explicit TextReader(std::string_view text) : text_(text) {}

  bool Next(std::string_view* chunk) override {
    if (text_.empty()) return false;
    *chunk = text_.substr(0, kChunkBytes);
    text_.remove_prefix(chunk->size());
    return true;
  }

 private:
  std::string_view text_;
};

// The JSON text for protobuf's parser: the input, checked by a JsonScanner on
// its way, and for a bare array wrapped as {"models": ...}. The input ends for
// the parser where the scanner finds it malformed.
class CheckedJson final : public google::protobuf::io::ZeroCopyInputStream {
 public:
  CheckedJson(ChunkReader& reader, ModelsAt where, const ReadProgress& progress)
      : reader_(reader),
        prefix_(where == ModelsAt::kTopArray ? "{\"models\":" : ""),
        suffix_(where == ModelsAt::kTopArray ? "}" : ""),
        scanner_(where),
        progress_(progress) {}

  bool Next(const void** data, int* size) override {
    std::string_view piece;
    if (!backedUp_.empty()) {
      piece = backedUp_;
      backedUp_ = {};
    } else if (!nextPiece(&piece)) {
      return false;
    }
    last_ = piece;
    bytes_ += static_cast<int64_t>(piece.size());
    *data = piece.data();
    *size = static_cast<int>(piece.size());
    return true;
  }

  void BackUp(int count) override {
    backedUp_ = last_.substr(last_.size() - static_cast<size_t>(count));
    bytes_ -= count;
  }

  bool Skip(int count) override {
    const void* data;
    int size;
    while (count > 0 && Next(&data, &size)) {
      if (size > count) BackUp(size - count);
      count -= std::min(size, count);
    }
    return count == 0;
  }

  int64_t ByteCount() const override { return bytes_; }

  const JsonScanner& scanner() const { return scanner_; }

 private:
  enum class Stage { kPrefix, kBody, kSuffix, kEnd };

  bool nextPiece(std::string_view* piece) {
    switch (stage_) {
      case Stage::kPrefix:
        stage_ = Stage::kBody;
        if (!prefix_.empty()) {
          *piece = prefix_;
          return true;
        }
        [[fallthrough]];
      case Stage::kBody: {
        std::string_view chunk;
        if (reader_.Next(&chunk)) return checked(chunk, piece);
        stage_ = Stage::kSuffix;
        if (!reader_.error().empty() || !scanner_.Finish()) {
          stage_ = Stage::kEnd;
          return false;
        }
        [[fallthrough]];
      }
      case Stage::kSuffix:
        stage_ = Stage::kEnd;
        if (!suffix_.empty()) {
          *piece = suffix_;
          return true;
        }
        [[fallthrough]];
      case Stage::kEnd: break;
    }
    return false;
  }

  // Passes `chunk` on unless the scanner finds it malformed.
  bool checked(std::string_view chunk, std::string_view* piece) {
    if (!scanner_.Scan(chunk)) {
      stage_ = Stage::kEnd;
      return false;
    }
    if (progress_) progress_(scanner_.models());
    *piece = chunk;
    return true;
  }

  ChunkReader& reader_;
  const std::string_view prefix_;
  const std::string_view suffix_;
  JsonScanner scanner_;
  const ReadProgress& progress_;
  Stage stage_ = Stage::kPrefix;
  std::string_view last_;
  std::string_view backedUp_;
  int64_t bytes_ = 0;
};

// Where the index N of the first "models[N]" in a parser's message is:
// [begin, end) of its digits; nullopt when there is none.
std::optional<std::pair<size_t, size_t>> ModelIndexAt(std::string_view message) {
  const size_t at = message.find("models[");
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + 7;
  while (i < message.size() && message[i] >= '0' && message[i] <= '9') ++i;
  if (i == at + 7 || i >= message.size() || message[i] != ']') return std::nullopt;
  return std::make_pair(at + 7, i);
}

// The index N of the first "models[N]" in a parser's message.
std::optional<size_t> ModelIndexIn(std::string_view message) {
  const std::optional<std::pair<size_t, size_t>> digits = ModelIndexAt(message);
  if (!digits) return std::nullopt;
  size_t index = 0;
  for (size_t i = digits->first; i < digits->second; ++i) index = index * 10 + static_cast<size_t>(message[i] - '0');
  return index;
}

// protobuf's parser for the JSON of one LoadedModelList.
class ModelListParser {
 public:
  explicit ModelListParser(const ReadOptions& options) : url_(TypeUrlOf("modelservice.LoadedModelList")) {
    parse_.ignore_unknown_fields = options.ignoreUnknownFields;
  }

  google::protobuf::util::Status Parse(google::protobuf::io::ZeroCopyInputStream* json, std::string* request) const {
    google::protobuf::io::StringOutputStream out(request);
    return google::protobuf::util::JsonToBinaryStream(GeneratedTypes(), url_, json, &out, parse_);
  }

  // The parser's message for `json`; empty when it is taken.
  std::string Refusal(std::string_view json) const {
    google::protobuf::io::ArrayInputStream in(json.data(), static_cast<int>(json.size()));
    std::string request;
    const google::protobuf::util::Status status = Parse(&in, &request);
    return status.ok() ? std::string() : std::string(status.message());
  }

 private:
  const std::string url_;
  google::protobuf::util::JsonParseOptions parse_;
};

// Models looked at together while the first refused one is sought.
constexpr size_t kModelsPerTry = 256;

// protobuf's parser goes on past a fault and words only the last it met. For
// well-formed JSON `text` that it refuses with `lastRefusal`, the message for the
// first fault instead, found by parsing the members before the models and
// then the models a few at a time, each slice of the text as a list of its
// own: a fault of a model is the model's alone. `lastRefusal` when no earlier
// fault is found (the faults are after the models).
std::string FirstRefusal(std::string_view text, ModelsAt where, const ModelListParser& parser,
                         std::string lastRefusal) {
  JsonScanner scanner(where, /*recordSpans=*/true);
  if (!scanner.Scan(text) || !scanner.Finish() || scanner.models() == 0) return lastRefusal;
  if (where == ModelsAt::kModelsMember) {
    // The list cut at its first model: the members before the models.
    std::string before(text.substr(0, scanner.ModelSpan(0).begin));
    before += "]}";
    if (std::string refusal = parser.Refusal(before); !refusal.empty()) return refusal;
  }
  for (size_t first = 0; first < scanner.models(); first += kModelsPerTry) {
    const size_t last = std::min(scanner.models(), first + kModelsPerTry) - 1;
    auto slice = [&](size_t from, size_t to) {
      const size_t begin = scanner.ModelSpan(from).begin;
      return "{\"models\":[" + std::string(text.substr(begin, scanner.ModelSpan(to).end - begin)) + "]}";
    };
    if (parser.Refusal(slice(first, last)).empty()) continue;
    for (size_t index = first; index <= last; ++index) {
      std::string refusal = parser.Refusal(slice(index, index));
      if (refusal.empty()) continue;
      // Alone, the model is models[0].
      if (const std::optional<std::pair<size_t, size_t>> digits = ModelIndexAt(refusal)) {
        refusal.replace(digits->first, digits->second - digits->first, std::to_string(index));
      }
      return refusal;
    }
  }
  return lastRefusal;
}

// JSON text that the fast transcoder declined, through protobuf's parser.
bool ReadJson(std::string_view text, std::string_view name, const ReadOptions& options, Input* input,
              std::string* error) {
  const ModelsAt where = input->form == InputForm::kModelList ? ModelsAt::kModelsMember : ModelsAt::kTopArray;
  TextReader reader(text);
  CheckedJson json(reader, where, options.progress);
  const ModelListParser parser(options);
  const google::protobuf::util::Status status = parser.Parse(&json, &input->request);
  if (!json.scanner().error().empty()) {
    *error = Where(name) + json.scanner().error();
    return false;
  }
  if (!status.ok()) {
    const std::string message = FirstRefusal(text, where, parser, std::string(status.message()));
    *error = Where(name);
    if (std::optional<size_t> index = ModelIndexIn(message); index && json.scanner().ModelLine(*index) != 0) {
      *error += "line " + std::to_string(json.scanner().ModelLine(*index)) + ": ";
    }
    *error += message;
    return false;
  }
  input->models = json.scanner().models();
  return true;
}

// A model holding only `id`, as field 1 of a LoadedModelList.
void AppendIdentifier(std::string_view id, std::string* request) {
  using google::protobuf::io::CodedOutputStream;
  const auto idSize = static_cast<uint32_t>(id.size());
  const uint32_t modelSize = 1 + CodedOutputStream::VarintSize32(idSize) + idSize;
  uint8_t header[12];
  uint8_t* end = header;
  *end++ = 0x0A;  // models, length-delimited
  end = CodedOutputStream::WriteVarint32ToArray(modelSize, end);
  *end++ = 0x0A;  // id, length-delimited
  end = CodedOutputStream::WriteVarint32ToArray(idSize, end);
  request->append(reinterpret_cast<const char*>(header), static_cast<size_t>(end - header));
  request->append(id);
}

// One line of the text form, without its line end; false when it is not UTF-8.
bool AddLine(std::string_view line, Input* input) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return true;
  base::Utf8Validator utf8;
  for (char c : line) {
    if (!utf8.Accept(static_cast<unsigned char>(c))) return false;
  }
  if (!utf8.complete()) return false;
  AppendIdentifier(line, &input->request);
  ++input->models;
  return true;
}

bool ReadIdentifiers(ChunkReader& reader, std::string head, std::string_view name, const ReadProgress& progress,
                     Input* input, std::string* error) {
  std::string pending = std::move(head);  // ends with a line not yet ended
  size_t lineNumber = 0;
  auto addLine = [&](std::string_view line) {
    ++lineNumber;
    if (AddLine(line, input)) return true;
    *error = Where(name) + "line " + std::to_string(lineNumber) + ": the identifier is not valid UTF-8";
    return false;
  };
  for (;;) {
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      if (!addLine(std::string_view(pending).substr(start, end - start))) return false;
    }
    pending.erase(0, start);
    if (progress) progress(input->models);
    std::string_view chunk;
    if (!reader.Next(&chunk)) break;
    pending.append(chunk);
  }
  if (!reader.error().empty()) {
    *error = Where(name) + reader.error();
    return false;
  }
  return pending.empty() || addLine(pending);
}

// The text of a regular file from the descriptor's position to its end as
// it was when read, without moving that position; empty for anything but a
// regular file. Read into memory rather than mapped: a file that shrinks
// meanwhile then gives short text, not a bus error.
class FileCopy {
 public:
  explicit FileCopy(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    off_t position = lseek(fd, 0, SEEK_CUR);
    if (position < 0 || position >= status.st_size) return;
    const size_t size = static_cast<size_t>(status.st_size - position);
    data_.reset(new char[size]);  // left uninitialised: pread fills it
    size_t filled = 0;
    while (filled < size) {
      const ssize_t n = pread(fd, data_.get() + filled, size - filled, position);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += static_cast<size_t>(n);
      position += n;
    }
    text_ = std::string_view(data_.get(), filled);
  }

  std::string_view text() const { return text_; }

 private:
  std::unique_ptr<char[]> data_;
  std::string_view text_;
};

bool IsJsonStart(char c) { return c == '{' || c == '['; }

// For text that starts with '{': true when its first member is one of a
// LoadedModelList's (or there is none), false when the text is JSON Lines,
// one model object per line.
bool StartsAsModelList(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const auto brace = std::find_if_not(text.begin(), text.end(), IsBlank);
  const auto first = std::find_if_not(brace + 1, text.end(), IsBlank);
  if (first == text.end() || *first != '"') return true;  // "}", or the parser's to word
  const std::string_view rest(first + 1, text.end());
  const size_t quote = rest.find('"');
  if (quote == std::string_view::npos) return true;  // a name cut off: no JSON Lines to tell
  const std::string_view name = rest.substr(0, quote);
  for (std::string_view member : {"models", "defaultProvider", "default_provider", "defaultModel", "default_model"}) {
    if (name == member) return true;
  }
  return false;
}

// JSON Lines as one JSON array of the same models: a comma after every
// object line but the last, the line ends kept, so that the line numbers of
// an error are those of the input.
std::string JsonLinesAsArray(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  auto isBlankLine = [](std::string_view line) { return std::all_of(line.begin(), line.end(), IsBlank); };
  size_t lastObjectEnd = 0;  // the end of the last line that is not blank
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    if (!isBlankLine(text.substr(start, end - start))) lastObjectEnd = end;
    start = end + 1;
  }
  std::string array;
  array.reserve(text.size() + text.size() / 64 + 2);
  array.push_back('[');
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    array.append(line);
    if (end < lastObjectEnd && !isBlankLine(line)) array.push_back(',');
    if (end < text.size()) array.push_back('\n');
    start = end + 1;
  }
  array.push_back(']');
  return array;
}

// The first bytes of a regular file, without moving its position: the
// input's form shows in them.
std::string FileHead(int fd) {
  char head[4096];
  const off_t position = lseek(fd, 0, SEEK_CUR);
  const ssize_t headBytes = position < 0 ? -1 : pread(fd, head, sizeof(head), position);
  return headBytes <= 0 ? std::string() : std::string(head, static_cast<size_t>(headBytes));
}

bool IsRegularFile(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// The text of the whole input, for the forms that are read from memory.
bool ReadRest(ChunkReader& reader, std::string* text) {
  std::string_view chunk;
  while (reader.Next(&chunk)) text->append(chunk);
  return reader.error().empty();
}

// A JSON string alone is no list, and read as an identifier it would keep
// its quotes: refused, with what to send instead. False when refused.
bool RefuseJsonString(char first, std::string_view name, std::string* error) {
  if (first != '"') return true;
  *error = Where(name) +
           "a JSON string is not a model list: send {\"models\":[{\"id\":\"gpt-4o\"}]}, "
           "[{\"id\":\"gpt-4o\"}], one model object per line, or one identifier per line without quotes";
  return false;
}

}  // namespace

char FirstCharacter(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  const auto first = std::find_if_not(text.begin(), text.end(), IsBlank);
  return first == text.end() ? '\0' : *first;
}

InputForm FormOf(std::string_view head) {
  const char start = FirstCharacter(head);
  return start == '['              ? InputForm::kModelArray
         : start != '{'            ? InputForm::kIdentifiers
         : StartsAsModelList(head) ? InputForm::kModelList
                                   : InputForm::kJsonLines;
}

bool ReadModelsFromText(std::string_view text, std::string_view name, const ReadOptions& options, Input* input,
                        std::string* error) {
  input->form = FormOf(text);
  input->request.clear();
  input->models = 0;
  input->cutShort = false;
  if (!RefuseJsonString(FirstCharacter(text), name, error)) return false;
  if (input->form == InputForm::kJsonLines) {
    const std::string array = JsonLinesAsArray(text);
    Input lines;
    if (!ReadModelsFromText(array, name, options, &lines, error)) return false;
    input->request = std::move(lines.request);
    input->models = lines.models;
    input->cutShort = lines.cutShort;
    return true;
  }
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  TextReader reader(text);
  if (input->form == InputForm::kIdentifiers) return ReadIdentifiers(reader, {}, name, options.progress, input, error);
  // The encoded list is mostly shorter than half its JSON; room for all of
  // it spares the copies of a growing string, and the pages never written
  // cost no memory.
  input->request.reserve(text.size());
  PlainJsonTranscoder transcoder;
  if (transcoder.Transcode(text, options.progress, &input->request, &input->models, options.maxModels)) return true;
  if (transcoder.stoppedAtLimit()) {
    input->cutShort = true;
    return true;
  }
  input->request.clear();
  input->request.shrink_to_fit();
  input->models = 0;
  return ReadJson(text, name, options, input, error);
}

bool ReadModels(int fd, std::string_view name, const ReadOptions& options, Input* input, std::string* error) {
  // A regular file that starts as JSON is read whole, for the fast
  // transcoder; a text list streams.
  if (IsRegularFile(fd) && IsJsonStart(FirstCharacter(FileHead(fd)))) {
    const FileCopy file(fd);
    return ReadModelsFromText(file.text(), name, options, input, error);
  }
  FdReader reader(fd);
  // The form shows in the first character that is not blank, after a byte
  // order mark; read until it does.
  std::string head;
  size_t first = 0;
  for (bool more = true; more;) {
    std::string_view chunk;
    more = reader.Next(&chunk);
    if (more) head.append(chunk);
    if (more && head.size() < kByteOrderMark.size()) continue;
    if (first == 0 && head.starts_with(kByteOrderMark)) head.erase(0, kByteOrderMark.size());
    while (first < head.size() && IsBlank(head[first])) ++first;
    if (first < head.size()) break;
  }
  if (!reader.error().empty()) {
    *error = Where(name) + reader.error();
    return false;
  }
  const char start = first < head.size() ? head[first] : '\0';
  if (!RefuseJsonString(start, name, error)) return false;
  input->request.clear();
  input->models = 0;
  if (!IsJsonStart(start)) {
    input->form = InputForm::kIdentifiers;
    return ReadIdentifiers(reader, std::move(head), name, options.progress, input, error);
  }
  // JSON from a pipe is gathered first, then read as from memory: by the
  // fast transcoder where it can, and with the whole text at hand to name
  // the first fault where it cannot.
  if (!ReadRest(reader, &head)) {
    *error = Where(name) + reader.error();
    return false;
  }
  return ReadModelsFromText(head, name, options, input, error);
}

}  // namespace formats
