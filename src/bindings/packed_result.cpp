#include "bindings/packed_result.h"

#include <cstring>
#include <string>

namespace tarvolin::bindings {

// The block, in order: the validity byte; a byte of flags telling which of
// the parts below are present (a list when it is not empty); the four message
// lists (errors, syntax errors, semantic errors, warnings), each a count and
// that many texts; the corrected query's text; the count of diagnostics and
// each diagnostic: code, severity and a byte of flags, the line and column
// when it has a position, its message, and the original, replacement and
// description texts when it has a suggestion. A text is its length and its
// bytes. Numbers are copied in the machine's own representation, unaligned.
// A valid result without findings, the common case, takes two bytes.

namespace {

// The parts of a result: bit k of the result's flags for the list
// `PackedResult::List` k, then these two.
constexpr std::uint8_t kHasFixedQuery = 1 << 4;
constexpr std::uint8_t kHasDiagnostics = 1 << 5;

// A diagnostic's flags.
constexpr std::uint8_t kHasSuggestion = 1;
constexpr std::uint8_t kHasPosition = 2;

constexpr int kLists = 4;

constexpr std::uint8_t list_bit(PackedResult::List list) {
  return static_cast<std::uint8_t>(1 << static_cast<int>(list));
}

using validator::ValidationResult;

// Counts the bytes a block takes.
class Sizer {
 public:
  template <class T>
  void number(T) {
    size_ += sizeof(T);
  }
  void text(std::string_view text) { size_ += sizeof(std::size_t) + text.size(); }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

class Writer {
 public:
  explicit Writer(char* out) : at_(out) {}
  template <class T>
  void number(T value) {
    std::memcpy(at_, &value, sizeof(T));
    at_ += sizeof(T);
  }
  void text(std::string_view text) {
    number(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }

 private:
  char* at_;
};

// The one description of the layout, for sizing and for writing.
template <class Out>
void write(const ValidationResult& r, Out& out) {
  const std::vector<std::string>* lists[kLists] = {&r.errors, &r.syntax_errors, &r.semantic_errors, &r.warnings};
  std::uint8_t parts = 0;
  for (int k = 0; k < kLists; ++k) {
    if (!lists[k]->empty()) parts |= list_bit(static_cast<PackedResult::List>(k));
  }
  if (r.fixed_query) parts |= kHasFixedQuery;
  if (!r.diagnostics.empty()) parts |= kHasDiagnostics;
  out.number(static_cast<std::uint8_t>(r.is_valid));
  out.number(parts);
  for (const auto* list : lists) {
    if (list->empty()) continue;
    out.number(list->size());
    for (const std::string& text : *list) out.text(text);
  }
  if (r.fixed_query) out.text(*r.fixed_query);
  if (r.diagnostics.empty()) return;
  out.number(r.diagnostics.size());
  for (const diagnostics::ValidationDiagnostic& d : r.diagnostics) {
    out.number(static_cast<std::uint8_t>(d.code));
    out.number(static_cast<std::uint8_t>(d.severity));
    out.number(static_cast<std::uint8_t>((d.suggestion ? kHasSuggestion : 0) | (d.position ? kHasPosition : 0)));
    if (d.position) {
      out.number(d.position->line);
      out.number(d.position->column);
    }
    out.text(d.message);
    if (d.suggestion) {
      out.text(d.suggestion->original);
      out.text(d.suggestion->replacement);
      out.text(d.suggestion->description);
    }
  }
}

class Reader {
 public:
  explicit Reader(const char* at) : at_(at) {}
  template <class T>
  T number() {
    T value;
    std::memcpy(&value, at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::string_view text() {
    const auto size = number<std::size_t>();
    std::string_view text(at_, size);
    at_ += size;
    return text;
  }
  void skip_list() {
    for (auto n = number<std::size_t>(); n > 0; --n) text();
  }

 private:
  const char* at_;
};

std::uint8_t parts_of(const char* block) { return static_cast<std::uint8_t>(block[1]); }

// A reader at the first part after the lists before `list`.
Reader past_lists_before(const char* block, int list) {
  Reader in(block + 2);
  for (int k = 0; k < list; ++k) {
    if (parts_of(block) & list_bit(static_cast<PackedResult::List>(k))) in.skip_list();
  }
  return in;
}

}  // namespace

std::size_t packed_size(const ValidationResult& result) {
  Sizer sizer;
  write(result, sizer);
  return sizer.size();
}

void pack(const ValidationResult& result, char* out) {
  Writer writer(out);
  write(result, writer);
}

std::size_t PackedResult::count(List list) const {
  if (!(parts_of(block_) & list_bit(list))) return 0;
  return past_lists_before(block_, static_cast<int>(list)).number<std::size_t>();
}

std::vector<std::string_view> PackedResult::texts(List list) const {
  if (!(parts_of(block_) & list_bit(list))) return {};
  Reader in = past_lists_before(block_, static_cast<int>(list));
  std::vector<std::string_view> out(in.number<std::size_t>());
  for (std::string_view& text : out) text = in.text();
  return out;
}

std::optional<std::string_view> PackedResult::fixed_query() const {
  if (!(parts_of(block_) & kHasFixedQuery)) return std::nullopt;
  return past_lists_before(block_, kLists).text();
}

std::vector<PackedDiagnostic> PackedResult::diagnostics() const {
  const std::uint8_t parts = parts_of(block_);
  if (!(parts & kHasDiagnostics)) return {};
  Reader in = past_lists_before(block_, kLists);
  if (parts & kHasFixedQuery) in.text();
  std::vector<PackedDiagnostic> out(in.number<std::size_t>());
  for (PackedDiagnostic& d : out) {
    d.code = static_cast<diagnostics::DiagnosticCode>(in.number<std::uint8_t>());
    d.severity = static_cast<diagnostics::Severity>(in.number<std::uint8_t>());
    const auto flags = in.number<std::uint8_t>();
    if (flags & kHasPosition) {
      const auto line = in.number<std::uint32_t>();
      d.position = diagnostics::Position{line, in.number<std::uint32_t>()};
    }
    d.message = in.text();
    d.has_suggestion = (flags & kHasSuggestion) != 0;
    if (d.has_suggestion) {
      d.original = in.text();
      d.replacement = in.text();
      d.description = in.text();
    }
  }
  return out;
}

}  // namespace tarvolin::bindings
