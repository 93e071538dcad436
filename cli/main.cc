// model-classify: classifies a list of models read from a file or standard
// input, without a server, and prints the answer the service would give.
// Run with --help for the options.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include "base/version.h"
#include "cli/knowledge_commands.h"
#include "cli/options.h"
#include "cli/output.h"
#include "formats/model_input.h"
#include "modelclassify/modelclassify.h"

namespace {

// The knowledge commands return the same numbers as plain literals, so a change here has to be
// made there too. Status 2 also covers input that cannot be read or is invalid, and knowledge that
// does not load.
constexpr int kExitWriteFailed = 1;
constexpr int kExitUsage = 2;

// Inputs of at least this many models show progress on a terminal.
constexpr size_t kLargeInput = 50000;

// One line on standard error, redrawn in place, while a large input is read,
// classified and written; only when standard error is a terminal.
class Progress {
 public:
  Progress() : terminal_(isatty(STDERR_FILENO) == 1) {}

  // Redraws only after 10000 more models, to keep the terminal from slowing the reading. Reports
  // of 50000, 59999 and 60000 draw the first and the last: 59999 is still below 50000 + 10000.
  void Reading(size_t models) {
    if (!terminal_ || models < kLargeInput || models < shown_ + 10000) return;
    shown_ = models;
    show("reading: " + std::to_string(models) + " models");
  }

  // Marks a change of phase, so it draws at once, without the spacing that Reading keeps.
  void Step(std::string_view what, size_t models) {
    if (terminal_ && models >= kLargeInput) show(std::string(what) + " " + std::to_string(models) + " models");
  }

  // Has to run before other text goes to standard error, or that text would continue the progress
  // line. It writes nothing when no line was drawn, which keeps escape codes out of redirected
  // output.
  void Clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  void show(const std::string& line) {
    // The carriage return goes back to the first column and the escape sequence erases to the end
    // of the line, so a shorter text leaves no remains of a longer one.
    std::fprintf(stderr, "\r\033[Kmodel-classify: %s...", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  const bool terminal_;
  size_t shown_ = 0;
  bool drawn_ = false;
};

// The steady clock never goes backwards, so setting the system time during a run cannot distort
// the timings.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "model-classify: %s\n", message.c_str());
  return status;
}

// The criteria call's answer, encoded as the server would encode it.
std::string ClassifyWithCriteria(const modelclassify::Classifier& classifier, const std::string& request,
                                 const modelservice::ClassificationCriteria& criteria) {
  modelservice::ClassifiedModelResponse response;
  {
    // The block ends the life of the parsed list before the answer is encoded, so that the two do
    // not take up memory together.
    modelservice::LoadedModelList list;
    list.ParseFromString(request);
    response = classifier.ClassifyModelsWithCriteria(list, criteria);
  }
  std::string answer;
  google::protobuf::io::StringOutputStream stream(&answer);
  google::protobuf::io::CodedOutputStream coded(&stream);
  // Gives map entries a fixed order, so that equal responses encode to the same bytes within one
  // build.
  coded.SetSerializationDeterministic(true);
  response.SerializeToCodedStream(&coded);
  // The string stream hands out more space than is used. Trim gives the rest back; without it the
  // answer could be returned with surplus bytes at its end, since `coded` is destroyed only after
  // the return value is made.
  coded.Trim();
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const base::Result<cli::Options> parsed = cli::ParseOptions(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!parsed.ok()) return Fail(kExitUsage, parsed.error() + "\nTry 'model-classify --help'.");
  const cli::Options& options = parsed.value();
  // Reached only when the whole command line parsed, so --help next to an unknown option still
  // ends as a usage error. With both options given, the version wins.
  if (options.version) {
    std::puts(base::VersionLine("model-classify").c_str());
    return 0;
  }
  if (options.help) {
    std::fwrite(cli::Usage().data(), 1, cli::Usage().size(), stdout);
    return 0;
  }

  // Needs no models, so it returns before standard input or a file is touched.
  if (!options.checkKnowledge.empty()) return cli::CheckKnowledgeFiles(options.checkKnowledge, stdout);

  int fd = STDIN_FILENO;
  std::string name = "standard input";
  if (options.input != "-") {
    fd = open(options.input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail(kExitUsage, "cannot open " + options.input + ": " + std::strerror(errno));
    name = options.input;
  }

  Progress progress;
  auto start = std::chrono::steady_clock::now();
  formats::Input input;
  std::string error;
  formats::ReadOptions reading;
  reading.ignoreUnknownFields = options.ignoreUnknownFields;
  reading.progress = [&](size_t models) { progress.Reading(models); };
  const bool read = formats::ReadModels(fd, name, reading, &input, &error);
  // Closes only what was opened here, and before the result is tested, so that both outcomes
  // release the descriptor.
  if (fd != STDIN_FILENO) close(fd);
  if (!read) {
    progress.Clear();
    return Fail(kExitUsage, error);
  }
  const double readSeconds = SecondsSince(start);

  // DiffKnowledge builds its own two classifiers from the pair of lists, so --knowledge has no
  // effect on this path.
  if (options.knowledgeDiff) {
    modelservice::LoadedModelList list;
    list.ParseFromString(input.request);
    return cli::DiffKnowledge(options.knowledgeDiff->first, options.knowledgeDiff->second, list, stdout);
  }

  modelclassify::Options library;
  library.knowledge = options.knowledge;
  if (options.log) library.log = [](std::string_view lines) { std::fwrite(lines.data(), 1, lines.size(), stderr); };
  const modelclassify::Classifier classifier(std::move(library));
  if (!classifier.knowledgeError().empty()) {
    progress.Clear();
    return Fail(kExitUsage, classifier.knowledgeError());
  }
  // Comes before the criteria are looked at, so --explain takes precedence over them.
  if (options.explain) {
    modelservice::LoadedModelList list;
    list.ParseFromString(input.request);
    const base::Result<base::Done> written = cli::WriteExplanations(classifier, list, options.format, stdout);
    if (!written.ok()) return Fail(kExitWriteFailed, "cannot write the explanations: " + written.error());
    return 0;
  }
  progress.Step("classifying", input.models);
  start = std::chrono::steady_clock::now();
  std::string answer;
  if (options.criteria) {
    answer = ClassifyWithCriteria(classifier, input.request, *options.criteria);
  } else if (!classifier.ClassifyModels(input.request, &answer, &error)) {
    progress.Clear();
    return Fail(kExitUsage, name + ": " + error);
  }
  // Swapping with an empty string releases the buffer, where clear() would usually keep it, so the
  // request is not held while the answer is written. input.models stays valid for the messages
  // below.
  std::string().swap(input.request);
  const double classifySeconds = SecondsSince(start);

  progress.Step("writing the answer for", input.models);
  start = std::chrono::steady_clock::now();
  const base::Result<base::Done> written = cli::WriteAnswer(answer, options.format, stdout);
  progress.Clear();
  if (!written.ok()) return Fail(kExitWriteFailed, "cannot write the answer: " + written.error());
  if (options.timings) {
    std::fprintf(stderr, "model-classify: %zu models; read %.3f s, classified %.3f s, written %.3f s\n", input.models,
                 readSeconds, classifySeconds, SecondsSince(start));
  }
  return 0;
}
