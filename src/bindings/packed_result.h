// A ValidationResult packed into one block of bytes. A Python result object
// keeps its block in its own allocation, so making one is a single allocation
// and a copy, and releasing it runs no destructor; batch workers pack their
// results into buffers of their own and free the core results where they
// made them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "validator/validator.h"

namespace tarvolin::bindings {

// The size of the block of `result`, and writing it: `out` holds that many
// bytes.
std::size_t packed_size(const validator::ValidationResult& result);
void pack(const validator::ValidationResult& result, char* out);

// A diagnostic read back from a block; its texts point into the block.
struct PackedDiagnostic {
  diagnostics::DiagnosticCode code = diagnostics::DiagnosticCode::ParseError;
  diagnostics::Severity severity = diagnostics::Severity::Error;
  std::string_view message;
  bool has_suggestion = false;
  std::string_view original;  // the three suggestion texts, when it has one
  std::string_view replacement;
  std::string_view description;
  std::optional<diagnostics::Position> position;
};

// Reads a block written by `pack`. The texts point into the block.
class PackedResult {
 public:
  enum class List : std::uint8_t { errors, syntax_errors, semantic_errors, warnings };

  explicit PackedResult(const char* block) : block_(block) {}

  bool is_valid() const { return block_[0] != 0; }
  std::size_t count(List list) const;
  std::vector<std::string_view> texts(List list) const;
  std::optional<std::string_view> fixed_query() const;
  std::vector<PackedDiagnostic> diagnostics() const;

 private:
  const char* block_;
};

}  // namespace tarvolin::bindings
