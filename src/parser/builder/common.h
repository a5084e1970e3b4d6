// What every tree builder shares, internal to the builders: failing with a
// fixed message, and reading keywords that leave no node from the text.
//
// Failing is kept out of line so that the builders' recursive frames hold
// none of the message-building temporaries.
#pragma once

#include <cstddef>
#include <string_view>

#include "parser/grammar.h"

namespace tarvolin::parser::builder {

[[noreturn, gnu::cold, gnu::noinline]] void fail(const char* message);
// For the messages that end with an inserted text (a literal, an operator).
[[noreturn, gnu::cold, gnu::noinline]] void fail(std::string_view prefix, std::string_view detail);
// For the messages that end with a rule's printed name.
[[noreturn, gnu::cold, gnu::noinline]] void fail(std::string_view prefix, Rule rule);

// True when `text` begins with `upper` (upper-case ASCII), ASCII letters
// compared without regard to case. The keywords read back from the text are
// ASCII, so this equals upper-casing the text first.
inline bool starts_with_word(std::string_view text, std::string_view upper) noexcept {
  if (text.size() < upper.size()) return false;
  for (std::size_t i = 0; i < upper.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace tarvolin::parser::builder
