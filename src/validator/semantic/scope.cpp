#include "validator/semantic/scope.h"

namespace tarvolin::validator::semantic {

Scope::Scope(const Scope& other) : entries_(other.entries_) {
  if (other.index_) index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>(*other.index_);
}

Scope& Scope::operator=(const Scope& other) {
  if (this != &other) {
    entries_ = other.entries_;
    if (other.index_) {
      index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>(*other.index_);
    } else {
      index_.reset();
    }
  }
  return *this;
}

std::ptrdiff_t Scope::position(std::string_view name) const {
  if (index_) {
    auto it = index_->find(name);
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

const NameList* Scope::find(std::string_view name) const {
  std::ptrdiff_t at = position(name);
  return at < 0 ? nullptr : &entries_[static_cast<std::size_t>(at)].second;
}

void Scope::append(std::string_view name, NameList list) {
  entries_.emplace_back(name, std::move(list));
  if (index_) {
    index_->emplace(name, entries_.size() - 1);
  } else if (entries_.size() > kIndexThreshold) {
    rebuild_index();
  }
}

void Scope::rebuild_index() {
  index_ = std::make_unique<std::unordered_map<std::string_view, std::size_t>>();
  index_->reserve(entries_.size() * 2);
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

void Scope::bind(std::string_view name, NameList list) {
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    append(name, std::move(list));
  } else {
    entries_[static_cast<std::size_t>(at)].second = std::move(list);
  }
}

void Scope::erase(std::string_view name) {
  std::ptrdiff_t at = position(name);
  if (at < 0) return;
  std::size_t i = static_cast<std::size_t>(at);
  std::size_t last = entries_.size() - 1;
  if (index_) index_->erase(name);
  if (i != last) {
    entries_[i] = std::move(entries_[last]);
    if (index_) (*index_)[entries_[i].first] = i;
  }
  entries_.pop_back();
}

}  // namespace tarvolin::validator::semantic
