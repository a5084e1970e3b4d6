// The library error shared by the tree builder, the generator and the bindings.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tarvolin::error {

class CypherError {
 public:
  enum Kind { Parse, Semantic, Generator };

  CypherError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  static CypherError parse(std::string message) { return {Parse, std::move(message)}; }
  static CypherError generator(std::string message) { return {Generator, std::move(message)}; }

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string& message() { return message_; }

  // "Parse error: {}", "Semantic error: {}" or "Generator error: {}".
  std::string display() const;

 private:
  Kind kind_;
  std::string message_;
};

}  // namespace tarvolin::error
