/*
 * Strips a lower-cased model identifier down to the two forms that knowledge entries are matched
 * against. A Normalizer keeps a view of what is left and narrows it: path segments and cloud
 * prefixes go from the front, then the tag from the end, and what remains is the result's `named`.
 * Dates, revisions and "-latest" are then taken off until none is found, which gives `base`. Each
 * step works on what the one before it left, so their order matters. The pieces go through
 * record(), and DescribeRemoved turns them into text.
 */
#include "knowledge/identifier.h"

namespace knowledge {
namespace {

// Path prefixes of gateways and hosting services, as one piece each; any
// other segment before the last "/" is an organisation.
constexpr std::string_view kHostPaths[] = {
    "fireworks_ai/accounts/fireworks/models/",
    "accounts/fireworks/models/",
    "vertex_ai-language-models/",
    "vertex_ai/",
    "openrouter/",
    "bedrock/",
    "azure_ai/",
    "azure/",
    "together_ai/",
    "groq/",
    "deepinfra/",
    "anyscale/",
    "replicate/",
    "huggingface/",
    "ollama/",
    "perplexity/",
    "cloudflare/",
    "@cf/",
    "sambanova/",
    "cerebras/",
    "nvidia_nim/",
    "nebius/",
    "novita/",
    "hyperbolic/",
    "github/",
    "watsonx/",
    "databricks/",
    "sagemaker/",
    "litellm_proxy/",
};

// Cloud catalogues write "<region>.<vendor>.<model>"; a region counts only
// before a vendor.
constexpr std::string_view kRegions[] = {"us", "eu", "apac", "us-gov", "global", "ap", "ca", "jp", "au"};
constexpr std::string_view kVendors[] = {"anthropic", "meta",   "amazon", "cohere",    "mistral",  "ai21",
                                         "deepseek",  "qwen",   "openai", "writer",    "moonshot", "minimax",
                                         "stability", "nvidia", "google", "twelvelabs"};

// Empty text is not a number: this keeps "x-v:0", with nothing between "-v" and the colon, from
// counting as a version tag in removeTag.
bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Callers check IsDigits first and pass two or four digits, so there is no sign to handle and no
// overflow.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool IsMonth(std::string_view two) { return IsDigits(two) && Number(two) >= 1 && Number(two) <= 12; }
bool IsDay(std::string_view two) { return IsDigits(two) && Number(two) >= 1 && Number(two) <= 31; }
bool IsYear(std::string_view four) { return IsDigits(four) && Number(four) >= 2000 && Number(four) <= 2099; }

bool StartsWith(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The length of the date at the end of `id`, its separator included; 0 when
// it ends in none.
size_t DateSuffixLength(std::string_view id) {
  // Gives the last n characters only when something stands before them, so taking a date off never
  // empties the identifier. Longer forms are tried first: "-08-06" taken off "gpt-4o-2024-08-06"
  // would leave a "-2024" that fits no form below.
  auto tail = [id](size_t n) { return id.size() > n ? id.substr(id.size() - n) : std::string_view(); };
  // -2024-08-06
  if (std::string_view t = tail(11); !t.empty() && t[0] == '-' && t[5] == '-' && t[8] == '-' &&
                                     IsYear(t.substr(1, 4)) && IsMonth(t.substr(6, 2)) && IsDay(t.substr(9, 2))) {
    return 11;
  }
  // -20241022, @20240620
  if (std::string_view t = tail(9); !t.empty() && (t[0] == '-' || t[0] == '@') && IsYear(t.substr(1, 4)) &&
                                    IsMonth(t.substr(5, 2)) && IsDay(t.substr(7, 2))) {
    return 9;
  }
  // -08-2024
  if (std::string_view t = tail(8);
      !t.empty() && t[0] == '-' && t[3] == '-' && IsMonth(t.substr(1, 2)) && IsYear(t.substr(4, 4))) {
    return 8;
  }
  // -05-06
  if (std::string_view t = tail(6);
      !t.empty() && t[0] == '-' && t[3] == '-' && IsMonth(t.substr(1, 2)) && IsDay(t.substr(4, 2))) {
    return 6;
  }
  // -0613 (month and day) or -2402 (year and month)
  if (std::string_view t = tail(5); !t.empty() && t[0] == '-' && IsDigits(t.substr(1))) {
    const std::string_view first = t.substr(1, 2);
    const std::string_view second = t.substr(3, 2);
    // "0613" is month 06, day 13; "2402" has no month 24, so it is read as year 24, month 02.
    // Years 23 to 39 cannot be months, so the two readings do not overlap. "2024" and "4096" fit
    // neither and stay.
    const bool monthDay = IsMonth(first) && IsDay(second);
    const bool yearMonth = Number(first) >= 23 && Number(first) <= 39 && IsMonth(second);
    if (monthDay || yearMonth) return 5;
  }
  return 0;
}

// "-001": a numbered revision of the same model.
bool EndsWithRevision(std::string_view id) {
  // The zero after the dash is required: "-001" is a revision, while "-128" stays in the name.
  if (id.size() <= 4) return false;
  const std::string_view t = id.substr(id.size() - 4);
  return t[0] == '-' && t[1] == '0' && IsDigits(t.substr(1));
}

class Normalizer {
 public:
  explicit Normalizer(std::string_view id) : id_(id) {}

  NormalizedIdentifier Run() {
    removePaths();
    removeCloudPrefixes();
    removeTag();
    // Taken before the loop, so that an entry can still match a dated form: "gpt-4o-2024-08-06"
    // stays here while `base` becomes "gpt-4o".
    result_.named = id_;
    // Suffixes can be stacked: "x-001-latest" loses "latest" in the first round and "001" in the
    // second. A round that returns true has shortened id_, so the loop ends.
    while (removeVersionSuffix()) {
    }
    result_.base = id_;
    return result_;
  }

 private:
  // The segment before the first `separator`, if it is one of `names`, else
  // empty. Sizes are compared first: most names differ in length.
  template <size_t N>
  static std::string_view SegmentIn(std::string_view text, char separator, const std::string_view (&names)[N]) {
    const size_t end = text.find(separator);
    // A separator at either end does not count, so removing the segment and its separator leaves
    // text behind.
    if (end == std::string_view::npos || end == 0 || end + 1 >= text.size()) return {};
    const std::string_view segment = text.substr(0, end);
    for (std::string_view name : names) {
      if (name.size() == segment.size() && name == segment) return name;
    }
    return {};
  }

  // Works in two passes: the table first, where one host may span several segments, then the
  // segments that are left, one by one. "openrouter/anthropic/claude-3.5-sonnet" loses host
  // "openrouter" in the first and organisation "anthropic" in the second.
  void removePaths() {
    if (id_.find('/') == std::string_view::npos) return;
    for (std::string_view host : kHostPaths) {
      if (StartsWith(id_, host) && id_.size() > host.size()) {
        record(RemovedKind::kHost, host.substr(0, host.find('/')));
        id_.remove_prefix(host.size());
        break;
      }
    }
    // A slash at the very end stops the loop, since removing up to it would leave nothing.
    for (size_t slash = id_.find('/'); slash != std::string_view::npos && slash + 1 < id_.size();
         slash = id_.find('/')) {
      const std::string_view segment = id_.substr(0, slash);
      bool host = false;
      for (std::string_view path : kHostPaths) {
        // Recognises a host further in. The table's paths end in "/", so one that starts with the
        // segment and is one character longer is that segment.
        host = host || (path.size() == segment.size() + 1 && StartsWith(path, segment));
      }
      if (!segment.empty()) record(host ? RemovedKind::kHost : RemovedKind::kOrganisation, segment);
      id_.remove_prefix(slash + 1);
    }
  }

  void removeCloudPrefixes() {
    // "us.anthropic.claude-3-7-sonnet" loses "us" here and "anthropic" below; without a known
    // vendor after it, "us." would stay.
    if (const std::string_view region = SegmentIn(id_, '.', kRegions);
        !region.empty() && !SegmentIn(id_.substr(region.size() + 1), '.', kVendors).empty()) {
      record(RemovedKind::kRegion, region);
      id_.remove_prefix(region.size() + 1);
    }
    if (const std::string_view vendor = SegmentIn(id_, '.', kVendors); !vendor.empty()) {
      record(RemovedKind::kVendor, vendor);
      id_.remove_prefix(vendor.size() + 1);
    }
  }

  void removeTag() {
    const size_t colon = id_.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    // "-v1:0" of cloud catalogues goes as one tag.
    const std::string_view before = id_.substr(0, colon);
    // In "claude-3-7-sonnet-20250219-v1:0" digits stand on both sides of the colon after the last
    // "-v", so "v1:0" goes whole. Removing only ":0" would leave "-v1" at the end and hide the
    // date from DateSuffixLength.
    const size_t dash = before.rfind("-v");
    if (dash != std::string_view::npos && dash > 0 && IsDigits(before.substr(dash + 2)) &&
        IsDigits(id_.substr(colon + 1))) {
      record(RemovedKind::kTag, id_.substr(dash + 1));
      id_ = id_.substr(0, dash);
      return;
    }
    if (colon + 1 < id_.size()) record(RemovedKind::kTag, id_.substr(colon + 1));
    id_ = before;
  }

  bool removeVersionSuffix() {
    if (EndsWith(id_, "-latest") && id_.size() > 7) {
      record(RemovedKind::kLatest, "latest");
      id_.remove_suffix(7);
      return true;
    }
    if (const size_t date = DateSuffixLength(id_); date > 0) {
      record(RemovedKind::kSnapshot, id_.substr(id_.size() - date + 1));
      id_.remove_suffix(date);
      return true;
    }
    if (EndsWithRevision(id_)) {
      record(RemovedKind::kRevision, id_.substr(id_.size() - 3));
      id_.remove_suffix(4);
      return true;
    }
    return false;
  }

  void record(RemovedKind kind, std::string_view text) {
    if (result_.removedCount < NormalizedIdentifier::kMaxRemoved) {
      result_.removed[result_.removedCount++] = {kind, text};
    }
  }

  std::string_view id_;
  NormalizedIdentifier result_;
};

}  // namespace

std::string_view RemovedKindName(RemovedKind kind) {
  switch (kind) {
    case RemovedKind::kHost: return "host";
    case RemovedKind::kOrganisation: return "organisation";
    case RemovedKind::kRegion: return "region";
    case RemovedKind::kVendor: return "vendor";
    case RemovedKind::kTag: return "tag";
    case RemovedKind::kSnapshot: return "snapshot";
    case RemovedKind::kRevision: return "revision";
    case RemovedKind::kLatest: return "latest";
  }
  return "part";
}

NormalizedIdentifier NormalizeIdentifier(std::string_view lowerID) { return Normalizer(lowerID).Run(); }

std::string DescribeRemoved(const NormalizedIdentifier& identifier, bool caseChanged) {
  std::string text = caseChanged ? "case" : "";
  for (size_t i = 0; i < identifier.removedCount; ++i) {
    const Removed& removed = identifier.removed[i];
    if (!text.empty()) text.append(", ");
    text.append(RemovedKindName(removed.kind));
    // For this kind the name says it all; with the text it would read "latest latest".
    if (removed.kind != RemovedKind::kLatest) text.append(" ").append(removed.text);
  }
  return text;
}

}  // namespace knowledge
