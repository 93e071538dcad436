/*
 * Turns the command line into an Options value, or into one error message. Arguments are read in a
 * single pass that stops at the first fault; operands, the criteria text and the shorthands are
 * only collected there. Once the pass is over, they are checked and combined, which is why the
 * order of --criteria and its shorthands does not matter. Whether the criteria end up set decides
 * which of the two classification calls the program makes.
 */
#include "cli/options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>

#include <google/protobuf/util/json_util.h>

#include "base/flag_reader.h"
#include "models/labels.h"

namespace cli {
namespace {

// Printed as it stands by --help. The option names are matched separately in ReadOptions, so a new
// option needs an entry in both places. The text must not contain a closing parenthesis directly
// followed by a double quote, which would end the raw string.
constexpr std::string_view kUsage = R"(Usage: model-classify [OPTION]... [FILE|-]
Classifies the models listed in FILE (standard input when FILE is "-" or
missing) and prints what the model classification service answers for them.

Input, told apart by its first character:
  {"models":[{"id":"gpt-4o"},...]}  a LoadedModelList in proto3 JSON
  {"id":"gpt-4o"}                   JSON Lines: one model object per line
  [{"id":"gpt-4o"},...]             a JSON array of models
  anything else                     one identifier per line; blank lines and
                                    lines starting with "#" are skipped
  --ignore-unknown-fields           skip JSON members that models do not have
                                    instead of refusing the input

Without the options below the answer is that of ClassifyModels, the provider >
type > version tree. With any of them it is that of ClassifyModelsWithCriteria
over the same models.
  --criteria JSON    a ClassificationCriteria in proto3 JSON, such as
                     '{"properties":["provider"],"minContextSize":8000}'
  --group-by P1,P2   flat groups by these properties (provider, family,
                     series, type, variant, capability, multimodal,
                     context_window); repeated, the lists add up
  --min-context N    leave out models with a context size below N (N >= 0)
  --experimental     keep experimental models
  --deprecated       keep models whose metadata marks them deprecated
The last four replace the same fields of --criteria.

Output:
  --format json      the answer in the proto3 JSON mapping (the default)
  --format tree      an indented tree, or the groups, for reading
  --format ids       one line per model: id, provider, series, type, version
                     and context size ("-" when unknown), separated by tabs
  --log              the service's log lines of the call on standard error
  --timings          the time of reading, classifying and writing on
                     standard error
  -h, --help         this text
  --version          the version and the commit it was built from

Knowledge (see docs/knowledge.md):
  --knowledge NAME   apply a knowledge file beside the rules: "builtin" for
                     the shipped files, or a path; repeated, later files win
  --explain          print where each field of each model comes from (the
                     client, a knowledge entry, a rule or the fallback)
  --check-knowledge FILE...
                     check knowledge files: faults with their line and
                     column, repeated matches, entries that never apply
  --knowledge-diff OLD NEW [FILE]
                     classify the input with both knowledge lists (each
                     "none", "builtin", a path, or a comma-separated list) and
                     print every field that changes

Exit status: 0 on success, 2 for bad usage or invalid input, 1 when the
answer cannot be written.
)";

// Shorthands for fields of the criteria; they win over --criteria.
struct Shorthands {
  // An optional tells "not given" from a given value, which matters most for the context size,
  // where 0 is valid.
  std::optional<std::vector<std::string>> groupBy;
  std::optional<int32_t> minContext;
  bool experimental = false;
  bool deprecated = false;
  // Tests presence, not value: --min-context 0 counts, and so switches the answer to the criteria
  // form even though it sets the lowest limit there is.
  bool any() const { return groupBy || minContext || experimental || deprecated; }
};

// The properties that flat groups can be made by.
constexpr std::string_view kGroupProperties[] = {labels::kPropertyProvider,   labels::kPropertyFamily,
                                                 labels::kPropertySeries,     labels::kPropertyType,
                                                 labels::kPropertyVariant,    labels::kPropertyCapability,
                                                 labels::kPropertyMultimodal, labels::kPropertyContextWindow};

// The match is exact, case included. The known names are also spelled out in the error message of
// ParseGroupBy and in the usage text, so a new property has to be added there as well.
bool IsGroupProperty(std::string_view name) {
  return std::find(std::begin(kGroupProperties), std::end(kGroupProperties), name) != std::end(kGroupProperties);
}

// Adds the comma-separated properties of `value` to `properties`.
bool ParseGroupBy(std::string_view value, std::vector<std::string>* properties, std::string* error) {
  // For "provider,type" the first name runs from 0 to 8 and the second from 9 to 13, the size,
  // which ends the loop. A trailing comma, as in "provider,", leaves start at the size and an
  // empty name, which is refused, unlike in the comma-separated knowledge lists, where empty items
  // are skipped. Repeated names are kept.
  for (size_t start = 0;;) {
    const size_t comma = std::min(value.find(',', start), value.size());
    const std::string_view name = value.substr(start, comma - start);
    if (name.empty()) {
      *error = "--group-by: empty property name in \"" + std::string(value) + "\"";
      return false;
    }
    if (!IsGroupProperty(name)) {
      *error = "--group-by: unknown property \"" + std::string(name) +
               "\" (known: provider, family, series, type, variant, capability, multimodal, context_window)";
      return false;
    }
    properties->emplace_back(name);
    if (comma == value.size()) return true;
    start = comma + 1;
  }
}

// Leaves `format` untouched when the value is unknown. The comparison is exact, so "JSON" is
// refused.
bool ParseFormat(std::string_view value, Format* format, std::string* error) {
  if (value == "json") {
    *format = Format::kJson;
  } else if (value == "tree") {
    *format = Format::kTree;
  } else if (value == "ids") {
    *format = Format::kIds;
  } else {
    *error = "--format: \"" + std::string(value) + "\" is none of json, tree, ids";
    return false;
  }
  return true;
}

// ParseOptions into `options`; false with `error` set for bad usage.
bool ReadOptions(const std::vector<std::string_view>& args, Options* options, std::string* error) {
  // Held apart from the criteria until the loop is over, so that a shorthand wins even when it
  // stands before --criteria.
  Shorthands shorthands;
  bool checkKnowledge = false;
  std::optional<std::string> criteriaJson;
  std::vector<std::string_view> inputs;
  base::FlagReader reader(args);
  while (const std::optional<base::Argument> arg = reader.Next()) {
    if (arg->kind == base::Argument::Kind::kOperand) {
      inputs.push_back(arg->text);
      continue;
    }
    if (arg->kind == base::Argument::Kind::kEndOfFlags) continue;
    // Options are named as written, dashes included: --name, or -h alone.
    const std::string_view name = arg->spelling();
    // Parsing goes on after this, so a later fault still turns the call into an error. With a
    // value attached, as in --help=x, the test fails and no branch below takes the name, so it is
    // reported as an unknown option.
    if (!arg->inlineValue && (name == "-h" || name == "--help")) {
      options->help = true;
      continue;
    }
    // For options that are only present or absent: an attached value, as in --log=yes, is refused
    // rather than ignored.
    auto flag = [&](bool* target) {
      if (arg->inlineValue) {
        *error = std::string(name) + " takes no value";
        return false;
      }
      *target = true;
      return true;
    };
    // --name value or --name=value.
    auto value = [&](std::string_view* out) {
      const std::optional<std::string_view> given = reader.Value();
      if (!given) {
        *error = std::string(name) + " needs a value";
        return false;
      }
      *out = *given;
      return true;
    };
    std::string_view text;
    bool ok = true;
    if (name == "--experimental") {
      ok = flag(&shorthands.experimental);
    } else if (name == "--deprecated") {
      ok = flag(&shorthands.deprecated);
    } else if (name == "--log") {
      ok = flag(&options->log);
    } else if (name == "--ignore-unknown-fields") {
      ok = flag(&options->ignoreUnknownFields);
    } else if (name == "--timings") {
      ok = flag(&options->timings);
    } else if (name == "--version") {
      ok = flag(&options->version);
    } else if (name == "--explain") {
      ok = flag(&options->explain);
    } else if (name == "--knowledge") {
      ok = value(&text);
      // Repeated, the names add up in command-line order, which has to be kept because later files
      // win.
      if (ok) options->knowledge.emplace_back(text);
    } else if (name == "--check-knowledge") {
      ok = flag(&checkKnowledge);
    } else if (name == "--knowledge-diff") {
      std::string_view after;
      // The short circuit makes sure OLD is read before NEW and that a missing OLD is reported
      // only once. When the option is repeated, emplace replaces the earlier pair.
      ok = value(&text) && value(&after);
      if (ok) options->knowledgeDiff.emplace(std::string(text), std::string(after));
    } else if (name == "--format") {
      ok = value(&text) && ParseFormat(text, &options->format, error);
    } else if (name == "--criteria") {
      ok = value(&text);
      // A second --criteria replaces the first; the texts are not merged. Parsing waits until the
      // loop is done.
      if (ok) criteriaJson.emplace(text);
    } else if (name == "--group-by") {
      ok = value(&text);
      // Repeated, it adds to the properties named before.
      if (ok) ok = ParseGroupBy(text, shorthands.groupBy ? &*shorthands.groupBy : &shorthands.groupBy.emplace(), error);
    } else if (name == "--min-context") {
      ok = value(&text);
      int32_t number = 0;
      if (ok) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
        // The whole text has to be consumed: "8k" parses as 8 but stops at the k and is refused.
        // An empty text or one beyond 32 bits, such as 3000000000, fails through `ec`, and -1
        // parses but is below 0.
        ok = ec == std::errc() && end == text.data() + text.size() && number >= 0;
        if (!ok) *error = "--min-context: \"" + std::string(text) + "\" is not a whole number of tokens, 0 or more";
      }
      if (ok) shorthands.minContext = number;
    } else {
      *error = "unknown option " + std::string(name);
      ok = false;
    }
    // The branch that failed has already set the error, so the first fault in command-line order
    // is the one reported.
    if (!ok) return false;
  }
  // The files are the operands, so they may stand before or after the flag. Returning here also
  // skips the limit of one input and the parsing of --criteria, neither of which applies to the
  // check.
  if (checkKnowledge) {
    for (std::string_view input : inputs) options->checkKnowledge.emplace_back(input);
    if (options->checkKnowledge.empty()) {
      *error = "--check-knowledge needs at least one file";
      return false;
    }
    return true;
  }
  if (inputs.size() > 1) {
    *error = "one input at most, not " + std::to_string(inputs.size());
    return false;
  }
  // Without an operand the default of `input` stays in place.
  if (!inputs.empty()) options->input = std::string(inputs.front());

  // Leaving the criteria unset selects the plain provider tree. A given --criteria sets them even
  // when it is just {}, so the answer then takes the criteria form.
  if (!criteriaJson && !shorthands.any()) return true;
  modelservice::ClassificationCriteria& criteria = options->criteria.emplace();
  if (criteriaJson) {
    // The default parse options refuse unknown fields, and --ignore-unknown-fields does not change
    // that: it applies to the model input only.
    const google::protobuf::util::Status parsed = google::protobuf::util::JsonStringToMessage(*criteriaJson, &criteria);
    if (!parsed.ok()) {
      *error = "--criteria: " + std::string(parsed.message());
      return false;
    }
  }
  if (shorthands.groupBy) {
    // Without the clear, the properties would be added to those of the JSON. With
    // "properties":["provider"] in --criteria and --group-by type, the groups are made by type
    // alone.
    criteria.clear_properties();
    for (const std::string& property : *shorthands.groupBy) criteria.add_properties(property);
  }
  if (shorthands.minContext) criteria.set_min_context_size(*shorthands.minContext);
  // The two flags can only switch on: leaving one out keeps whatever --criteria said, true
  // included.
  if (shorthands.experimental) criteria.set_include_experimental(true);
  if (shorthands.deprecated) criteria.set_include_deprecated(true);
  return true;
}

}  // namespace

// The view points to a constant with static lifetime, so it stays valid for the whole run.
std::string_view Usage() { return kUsage; }

base::Result<Options> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  std::string error;
  // A failed parse may have filled `options` in part; that copy is dropped here, and the caller
  // gets the message alone.
  if (!ReadOptions(args, &options, &error)) return base::Result<Options>::Failure(std::move(error));
  return options;
}

}  // namespace cli
