#include "validator/semantic/scope.h"

#include <unordered_set>

namespace tarvolin::validator::semantic {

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
    // Built once as the scope grows past the threshold; undoing changes keeps
    // it in step afterwards, so it is never built again for these entries.
    index_ = std::make_unique<Index>();
    index_->reserve(entries_.size() * 2);
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }
}

void Scope::put(std::string_view name, NameList list) {
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    append(name, std::move(list));
  } else {
    entries_[static_cast<std::size_t>(at)].second = std::move(list);
  }
}

void Scope::bind(std::string_view name, NameList list) {
  if (!logging()) {
    put(name, std::move(list));
    return;
  }
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    log_.emplace_back(Change::Kind::Added, name);
    append(name, std::move(list));
  } else {
    NameList& bound = entries_[static_cast<std::size_t>(at)].second;
    log_.emplace_back(Change::Kind::Replaced, name, static_cast<std::size_t>(at), 0, std::move(bound));
    bound = std::move(list);
  }
}

void Scope::merge(std::string_view name, std::span<const std::string> names) {
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    if (logging()) log_.emplace_back(Change::Kind::Added, name);
    append(name, NameList(names.begin(), names.end()));
    return;
  }
  NameList& list = entries_[static_cast<std::size_t>(at)].second;
  const std::size_t before = list.size();
  for (const std::string& n : names) {
    std::string_view view(n);
    bool present = false;
    for (std::string_view existing : list) {
      if (existing == view) {
        present = true;
        break;
      }
    }
    if (!present) list.push_back(view);
  }
  if (logging() && list.size() != before) {
    log_.emplace_back(Change::Kind::Extended, name, static_cast<std::size_t>(at), before);
  }
}

void Scope::erase(std::string_view name) {
  std::ptrdiff_t at = position(name);
  if (at < 0) return;
  std::size_t i = static_cast<std::size_t>(at);
  std::size_t last = entries_.size() - 1;
  if (logging()) {
    log_.emplace_back(Change::Kind::Erased, name, i, 0, std::move(entries_[i].second));
  }
  if (index_) index_->erase(name);
  if (i != last) {
    entries_[i] = std::move(entries_[last]);
    if (index_) (*index_)[entries_[i].first] = i;
  }
  entries_.pop_back();
}

void Scope::replace_all(Bindings bindings) {
  if (logging()) {
    // The whole scope is set aside, not copied; undoing the reset moves it
    // back. What is bound below needs no log of its own.
    saved_.push_back({std::move(entries_), std::move(index_)});
    log_.emplace_back(Change::Kind::Reset, std::string_view());
  }
  entries_.clear();
  index_.reset();
  for (auto& [name, list] : bindings) put(name, std::move(list));
}

ScopeInterface::Mark Scope::enter() {
  ++depth_;
  return log_.size();
}

void Scope::undo(Change& change) {
  switch (change.kind) {
    case Change::Kind::Added:
      if (index_) index_->erase(entries_.back().first);
      entries_.pop_back();
      break;
    case Change::Kind::Replaced:
      entries_[change.at].second = std::move(change.list);
      break;
    case Change::Kind::Extended:
      entries_[change.at].second.resize(change.size);
      break;
    case Change::Kind::Erased:
      // The erased entry's place was taken by the last one; move that one
      // back to the end and put the erased entry where it stood.
      if (change.at == entries_.size()) {
        entries_.emplace_back(change.name, std::move(change.list));
      } else {
        entries_.push_back(std::move(entries_[change.at]));
        entries_[change.at] = {change.name, std::move(change.list)};
        if (index_) (*index_)[entries_.back().first] = entries_.size() - 1;
      }
      if (index_) (*index_)[change.name] = change.at;
      break;
    case Change::Kind::Reset:
      entries_ = std::move(saved_.back().entries);
      index_ = std::move(saved_.back().index);
      saved_.pop_back();
      break;
  }
}

void Scope::restore(Mark mark) {
  while (log_.size() > mark) {
    undo(log_.back());
    log_.pop_back();
  }
}

void Scope::leave(Mark mark) {
  (void)mark;
  // The changes of a part closed inside another stay logged for the outer
  // one; once no part is open there is nothing left to undo.
  if (--depth_ == 0) {
    log_.clear();
    saved_.clear();
  }
}

void Scope::changes_since(Mark mark, Bindings& out) const {
  for (std::size_t i = mark; i < log_.size(); ++i) {
    if (log_[i].kind == Change::Kind::Reset) {
      // Everything bound now was bound after the reset.
      out.insert(out.end(), entries_.begin(), entries_.end());
      return;
    }
  }
  // Without a reset every binding that differs from the one at the mark was
  // logged by name. A logged name no longer bound is left out: over the
  // mark it keeps what it had there.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = mark; i < log_.size(); ++i) {
    std::string_view name = log_[i].name;
    const NameList* list = find(name);
    if (list != nullptr && seen.insert(name).second) out.emplace_back(name, *list);
  }
}

}  // namespace tarvolin::validator::semantic
