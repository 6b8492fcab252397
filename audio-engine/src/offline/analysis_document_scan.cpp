#include "offline/analysis_document_scan.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace kova::audio {
namespace {

constexpr std::pair<std::string_view, CandidateCategory> kCategories[] = {
    {"footsteps", CandidateCategory::footsteps},
    {"gunfire", CandidateCategory::gunfire},
    {"ambient", CandidateCategory::ambient},
    {"unknown_transient", CandidateCategory::unknown_transient}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Each step answers whether the text went on as expected; a false ends the scan.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool punct(char c) {
    skip_space();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  bool next_is(char c) {
    skip_space();
    return at_ != end_ && *at_ == c;
  }
  // `"name":`
  bool key(std::string_view name) {
    skip_space();
    const std::size_t left = static_cast<std::size_t>(end_ - at_);
    if (left < name.size() + 2 || at_[0] != '"' || std::memcmp(at_ + 1, name.data(), name.size()) != 0 ||
        at_[name.size() + 1] != '"')
      return false;
    at_ += name.size() + 2;
    return punct(':');
  }
  bool string(std::string& out) {
    std::string_view text;
    if (!plain_string(text)) return false;
    out.assign(text);
    return true;
  }
  bool optional_string(std::optional<std::string>& out) {
    if (word("null")) {
      out.reset();
      return true;
    }
    return string(out.emplace());
  }
  bool category(CandidateCategory& out) {
    std::string_view text;
    if (!plain_string(text)) return false;
    for (const auto& [name, value] : kCategories)
      if (name == text) {
        out = value;
        return true;
      }
    return false;
  }
  bool boolean(bool& out) {
    if (word("true")) out = true;
    else if (word("false")) out = false;
    else return false;
    return true;
  }
  // Digits without a sign or a leading zero, within T.
  template <class T>
  bool integer(T& out) {
    skip_space();
    const char* start = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    const std::size_t digits = static_cast<std::size_t>(at_ - start);
    if (digits == 0 || digits > 19 || (digits > 1 && *start == '0')) return false;
    std::uint64_t value = 0;
    for (const char* d = start; d != at_; ++d) value = value * 10 + static_cast<std::uint64_t>(*d - '0');
    if (value > std::numeric_limits<T>::max()) return false;
    out = static_cast<T>(value);
    return true;
  }
  // A number in the JSON grammar with a fraction or an exponent, converted to the
  // nearest double as the general reader converts it.
  bool real(double& out) {
    skip_space();
    const char* start = at_;
    if (at_ != end_ && *at_ == '-') ++at_;
    const char* whole = at_;
    while (at_ != end_ && is_digit(*at_)) ++at_;
    if (at_ == whole || (at_ - whole > 1 && *whole == '0')) return false;
    bool shaped = false;
    if (at_ != end_ && *at_ == '.') {
      const char* fraction = ++at_;
      while (at_ != end_ && is_digit(*at_)) ++at_;
      if (at_ == fraction) return false;
      shaped = true;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      const char* exponent = at_;
      while (at_ != end_ && is_digit(*at_)) ++at_;
      if (at_ == exponent) return false;
      shaped = true;
    }
    if (!shaped) return false;
    const auto [ptr, ec] = std::from_chars(start, at_, out, std::chars_format::general);
    return ec == std::errc{} && ptr == at_;
  }
  bool at_end() {
    skip_space();
    return at_ == end_;
  }

 private:
  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  bool word(std::string_view w) {
    skip_space();
    if (static_cast<std::size_t>(end_ - at_) < w.size() || std::memcmp(at_, w.data(), w.size()) != 0) return false;
    at_ += w.size();
    return true;
  }
  // A quoted string of printable ASCII without escapes: its text is its value.
  bool plain_string(std::string_view& out) {
    if (!punct('"')) return false;
    const char* start = at_;
    const void* quote = std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_));
    if (!quote) return false;
    at_ = static_cast<const char*>(quote);
    for (const char* c = start; c != at_; ++c)
      if (*c < 0x20 || *c > 0x7e || *c == '\\') return false;
    out = std::string_view(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return true;
  }

  const char* at_;
  const char* end_;
};

bool scan_event(Scanner& s, CandidateEvent& e) {
  double confidence = 0;
  if (!(s.punct('{') && s.key("category") && s.category(e.category) && s.punct(',') && s.key("start_ms") &&
        s.integer(e.start_ms) && s.punct(',') && s.key("end_ms") && s.integer(e.end_ms) && s.punct(',') &&
        s.key("confidence") && s.real(confidence) && s.punct(',') && s.key("evidence") && s.string(e.evidence) &&
        s.punct('}')))
    return false;
  e.confidence = static_cast<float>(confidence);
  return true;
}

bool scan_events(Scanner& s, std::vector<CandidateEvent>& events) {
  if (!s.punct('[')) return false;
  if (s.next_is(']')) return s.punct(']');
  do {
    if (!scan_event(s, events.emplace_back())) return false;
  } while (s.punct(','));
  return s.punct(']');
}

}  // namespace

std::optional<AnalysisResult> scan_written_analysis_document(std::string_view text) {
  Scanner s(text);
  AnalysisResult r;
  const bool read =
      s.punct('{') && s.key("schema_version") && s.integer(r.schema_version) && s.punct(',') &&
      s.key("algorithm_version") && s.string(r.algorithm_version) && s.punct(',') && s.key("model_id") &&
      s.optional_string(r.model_id) && s.punct(',') && s.key("source_sha256") && s.string(r.source_sha256) &&
      s.punct(',') && s.key("sample_rate") && s.integer(r.sample_rate) && s.punct(',') && s.key("channels") &&
      s.integer(r.channels) && s.punct(',') && s.key("frames") && s.integer(r.frames) && s.punct(',') &&
      s.key("duration_seconds") && s.real(r.duration_seconds) && s.punct(',') && s.key("events") &&
      scan_events(s, r.events) && s.punct(',') && s.key("events_truncated") && s.boolean(r.events_truncated) &&
      s.punct(',') && s.key("category_controls_available") && s.boolean(r.category_controls_available) &&
      s.punct(',') && s.key("evidence_scope") && s.string(r.evidence_scope) && s.punct(',') && s.key("cache_hit") &&
      s.boolean(r.cache_hit) && s.punct('}') && s.at_end();
  if (!read) return std::nullopt;
  return r;
}

}  // namespace kova::audio
