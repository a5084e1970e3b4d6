// The functions the validator knows, with their accepted argument counts and
// whether they aggregate. Calls of other functions draw a warning only, since
// they may be user-defined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvolin::validator::semantic {

struct FunctionInfo {
  std::string_view name;  // lower case
  std::uint32_t min_args;
  std::optional<std::uint32_t> max_args;  // absent: no upper limit
  bool is_aggregate;
};

inline constexpr std::size_t kKnownFunctionCount = 73;
extern const std::array<FunctionInfo, kKnownFunctionCount> KNOWN_FUNCTIONS;

// The row whose name equals `name` lower-cased (full Unicode lower-casing),
// or nullptr.
const FunctionInfo* find_function(std::string_view name);

}  // namespace tarvolin::validator::semantic
