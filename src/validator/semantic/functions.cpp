/*
 * Keeps a fixed table of known functions, each with its argument-count range and aggregate flag,
 * and looks names up in it without regard to case. find_function first lower-cases the name: pure
 * ASCII goes through a byte loop, and other text goes through ICU's UTF-8 lower-case mapping.
 * find_lowered then scans the table in order for an exact match. Lookups can only succeed if every
 * table name is stored in lower case.
 */
#include "validator/semantic/functions.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include <string>

namespace tarvolin::validator::semantic {

namespace {
// Marks a row with no upper argument limit, as coalesce uses.
constexpr std::optional<std::uint32_t> kNoMax = std::nullopt;
}  // namespace

// Each row is name, minimum arguments, maximum arguments, and whether it aggregates; for example,
// substring accepts two or three arguments and rand accepts none.
const std::array<FunctionInfo, kKnownFunctionCount> KNOWN_FUNCTIONS = {{
    {"count", 1, 1, true},
    {"collect", 1, 1, true},
    {"sum", 1, 1, true},
    {"avg", 1, 1, true},
    {"min", 1, 1, true},
    {"max", 1, 1, true},
    {"stdev", 1, 1, true},
    {"stdevp", 1, 1, true},
    {"percentilecont", 2, 2, true},
    {"percentiledisc", 2, 2, true},
    {"tolower", 1, 1, false},
    {"toupper", 1, 1, false},
    {"trim", 1, 1, false},
    {"ltrim", 1, 1, false},
    {"rtrim", 1, 1, false},
    {"replace", 3, 3, false},
    {"substring", 2, 3, false},
    {"left", 2, 2, false},
    {"right", 2, 2, false},
    {"split", 2, 2, false},
    {"reverse", 1, 1, false},
    {"tostring", 1, 1, false},
    {"abs", 1, 1, false},
    {"ceil", 1, 1, false},
    {"floor", 1, 1, false},
    {"round", 1, 2, false},
    {"sign", 1, 1, false},
    {"rand", 0, 0, false},
    {"tointeger", 1, 1, false},
    {"tofloat", 1, 1, false},
    {"sqrt", 1, 1, false},
    {"log", 1, 1, false},
    {"log10", 1, 1, false},
    {"exp", 1, 1, false},
    {"e", 0, 0, false},
    {"pi", 0, 0, false},
    {"sin", 1, 1, false},
    {"cos", 1, 1, false},
    {"tan", 1, 1, false},
    {"asin", 1, 1, false},
    {"acos", 1, 1, false},
    {"atan", 1, 1, false},
    {"atan2", 2, 2, false},
    {"radians", 1, 1, false},
    {"degrees", 1, 1, false},
    {"size", 1, 1, false},
    {"head", 1, 1, false},
    {"tail", 1, 1, false},
    {"last", 1, 1, false},
    {"range", 2, 3, false},
    {"keys", 1, 1, false},
    {"labels", 1, 1, false},
    {"nodes", 1, 1, false},
    {"relationships", 1, 1, false},
    {"properties", 1, 1, false},
    {"type", 1, 1, false},
    {"id", 1, 1, false},
    {"elementid", 1, 1, false},
    {"startnode", 1, 1, false},
    {"endnode", 1, 1, false},
    {"date", 0, 1, false},
    {"datetime", 0, 1, false},
    {"time", 0, 1, false},
    {"localtime", 0, 1, false},
    {"localdatetime", 0, 1, false},
    {"duration", 1, 1, false},
    {"point", 1, 1, false},
    {"distance", 2, 2, false},
    {"coalesce", 1, kNoMax, false},
    {"randomuuid", 0, 0, false},
    {"timestamp", 0, 0, false},
    {"toboolean", 1, 1, false},
    {"exists", 1, 1, false},
}};

namespace {

// Longer than every name in the table, so such a name can be rejected
// without lower-casing it.
constexpr std::size_t kLongestName = 16;

// Linear scan, which returns the first row whose name equals the already lower-cased input, or
// nullptr.
const FunctionInfo* find_lowered(std::string_view lowered) {
  for (const FunctionInfo& row : KNOWN_FUNCTIONS) {
    // The size check rejects most rows before any bytes are compared.
    if (row.name.size() == lowered.size() && row.name == lowered) return &row;
  }
  return nullptr;
}

}  // namespace

const FunctionInfo* find_function(std::string_view name) {
  bool ascii = true;
  for (char c : name) {
    // A byte at or above 0x80 belongs to a multibyte UTF-8 sequence, so the whole name takes the
    // ICU path.
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // ASCII lower-cases byte for byte, so the length is kept.
    if (name.size() > kLongestName) return nullptr;
    char buffer[kLongestName];
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      // 'Q' becomes 'q'; digits, underscores and lower-case letters pass unchanged.
      buffer[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    return find_lowered(std::string_view(buffer, name.size()));
  }
  // Some non-ASCII letters lower-case to ASCII (KELVIN SIGN to k), so other
  // text goes through the full mapping.
  std::string lowered;
  // The name's size is only a capacity hint, since lower-casing may change the UTF-8 byte length.
  icu::StringByteSink<std::string> sink(&lowered, static_cast<int32_t>(name.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(name.data(), static_cast<int32_t>(name.size())),
                            sink, nullptr, status);
  // A failed mapping is treated as an unknown function.
  if (U_FAILURE(status)) return nullptr;
  return find_lowered(lowered);
}

}  // namespace tarvolin::validator::semantic
