#include "validator/semantic/scope.h"

#include <algorithm>
#include <unordered_set>

namespace tarvolin::validator::semantic {

std::ptrdiff_t Scope::position(std::string_view name) const {
  if (index_) {
    auto it = index_->find(name);
    return it == index_->end() || it->second == kUnbound ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == name) return static_cast<std::ptrdiff_t>(i);
  }
  return -1;
}

std::optional<ScopeInterface::Labels> Scope::find(std::string_view name) {
  std::ptrdiff_t at = position(name);
  if (at < 0) return std::nullopt;
  const ListRef& list = entries_[static_cast<std::size_t>(at)].second;
  return Labels{lists_.names(list), lists_.notes(list)};
}

// Whatever fails leaves the entries and the index as they were: the index
// takes the name (or is built aside) before the entry is added, and a name
// left unbound in the index is harmless. True when it built the index.
bool Scope::append(std::string_view name, ListRef list) {
  const std::size_t at = entries_.size();
  if (index_) {
    auto slot = index_->try_emplace(name, kUnbound).first;
    entries_.emplace_back(name, std::move(list));
    slot->second = at;
    return false;
  }
  if (at + 1 > kIndexThreshold) {
    // Built once as the scope grows past the threshold; undoing changes keeps
    // it in step afterwards, so it is never built again for these entries.
    auto index = std::make_unique<Index>();
    index->reserve((at + 1) * 2);
    for (std::size_t i = 0; i < at; ++i) index->emplace(entries_[i].first, i);
    index->emplace(name, at);
    entries_.emplace_back(name, std::move(list));
    index_ = std::move(index);
    return true;
  }
  entries_.emplace_back(name, std::move(list));
  return false;
}

void Scope::make_log_room() {
  if (log_.size() == log_.capacity()) log_.reserve(std::max<std::size_t>(16, log_.capacity() * 2));
}

void Scope::put(std::string_view name, ListRef list) {
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    append(name, std::move(list));
  } else {
    entries_[static_cast<std::size_t>(at)].second = std::move(list);
  }
}

void Scope::assign(std::string_view name, ListRef list) {
  if (!logging()) {
    put(name, std::move(list));
    return;
  }
  // Each change is made after the room to log it and before its entry, so
  // that the log never holds a change that was not made.
  make_log_room();
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    const bool built = append(name, std::move(list));
    log_.emplace_back(Change::Kind::Added, name, built);
  } else {
    ListRef& bound = entries_[static_cast<std::size_t>(at)].second;
    log_.emplace_back(Change::Kind::Replaced, name, static_cast<std::size_t>(at), std::move(bound));
    bound = std::move(list);
  }
}

void Scope::bind(std::string_view name) { assign(name, ListRef()); }

void Scope::merge(std::string_view name, std::span<const std::string> names) {
  if (logging()) make_log_room();
  std::ptrdiff_t at = position(name);
  if (at < 0) {
    const bool built = append(name, lists_.make(names));
    if (logging()) log_.emplace_back(Change::Kind::Added, name, built);
    return;
  }
  ListRef& list = entries_[static_cast<std::size_t>(at)].second;
  std::size_t i = 0;
  while (i < names.size() && lists_.holds(list, names[i])) ++i;
  if (i == names.size()) return;
  // The log keeps the list as it was; holding it makes the appends below
  // leave that length alone.
  if (logging()) log_.emplace_back(Change::Kind::Replaced, name, static_cast<std::size_t>(at), list);
  for (; i < names.size(); ++i) {
    if (!lists_.holds(list, names[i])) lists_.append(list, names[i]);
  }
}

void Scope::erase(std::string_view name) {
  std::ptrdiff_t at = position(name);
  if (at < 0) return;
  std::size_t i = static_cast<std::size_t>(at);
  std::size_t last = entries_.size() - 1;
  if (logging()) {
    make_log_room();
    log_.emplace_back(Change::Kind::Erased, name, i, std::move(entries_[i].second));
    // The name stays in the index, unbound, so that undoing the erase needs
    // no allocation.
    if (index_) index_->find(name)->second = kUnbound;
  } else if (index_) {
    index_->erase(name);
  }
  if (i != last) {
    entries_[i] = std::move(entries_[last]);
    if (index_) index_->find(entries_[i].first)->second = i;
  }
  entries_.pop_back();
}

void Scope::gather(std::span<const Projected> items, Bindings& out) const {
  for (const Projected& item : items) {
    std::ptrdiff_t at = item.source ? position(*item.source) : -1;
    out.emplace_back(item.name, at < 0 ? ListRef() : entries_[static_cast<std::size_t>(at)].second);
  }
}

void Scope::project(std::span<const Projected> items, bool keep) {
  scratch_.clear();
  gather(items, scratch_);
  if (keep) {
    for (auto& [name, list] : scratch_) assign(name, std::move(list));
  } else {
    if (logging()) {
      // The whole scope is set aside, not copied; undoing the reset moves it
      // back. What is bound below needs no log of its own. Room for both
      // records comes first, so that setting aside cannot fail half-way.
      make_log_room();
      if (saved_.size() == saved_.capacity()) saved_.reserve(std::max<std::size_t>(4, saved_.capacity() * 2));
      saved_.push_back({std::move(entries_), std::move(index_)});
      log_.emplace_back(Change::Kind::Reset, std::string_view());
    }
    entries_.clear();
    index_.reset();
    for (auto& [name, list] : scratch_) put(name, std::move(list));
  }
  scratch_.clear();
}

ScopeInterface::Mark Scope::enter() {
  ++depth_;
  return log_.size();
}

// Allocates nothing: the entries never shrink their capacity below what the
// change found, and every name an undo puts back is still in the index.
void Scope::undo(Change& change) noexcept {
  switch (change.kind) {
    case Change::Kind::Added:
      // An index built by this change goes with it: names erased before it
      // were never in it.
      if (change.at != 0) {
        index_.reset();
      } else if (index_) {
        index_->find(entries_.back().first)->second = kUnbound;
      }
      entries_.pop_back();
      break;
    case Change::Kind::Replaced:
      entries_[change.at].second = std::move(change.list);
      break;
    case Change::Kind::Erased:
      // The erased entry's place was taken by the last one; move that one
      // back to the end and put the erased entry where it stood.
      if (change.at == entries_.size()) {
        entries_.emplace_back(change.name, std::move(change.list));
      } else {
        entries_.push_back(std::move(entries_[change.at]));
        entries_[change.at] = {change.name, std::move(change.list)};
        if (index_) index_->find(entries_.back().first)->second = entries_.size() - 1;
      }
      if (index_) index_->find(change.name)->second = change.at;
      break;
    case Change::Kind::Reset:
      entries_ = std::move(saved_.back().entries);
      index_ = std::move(saved_.back().index);
      saved_.pop_back();
      break;
  }
}

void Scope::restore(Mark mark) noexcept {
  while (log_.size() > mark) {
    undo(log_.back());
    log_.pop_back();
  }
}

void Scope::leave(Mark mark) noexcept {
  (void)mark;
  // The changes of a part closed inside another stay logged for the outer
  // one; once no part is open there is nothing left to undo.
  if (--depth_ == 0) {
    log_.clear();
    saved_.clear();
  }
}

void Scope::hold(std::span<const Projected> items) {
  held_.emplace_back();
  gather(items, held_.back());
}

void Scope::hold_changes_since(Mark mark) {
  Bindings& out = held_.emplace_back();
  for (std::size_t i = mark; i < log_.size(); ++i) {
    if (log_[i].kind == Change::Kind::Reset) {
      // Everything bound now was bound after the reset.
      out = entries_;
      return;
    }
  }
  // Without a reset every binding that differs from the one at the mark was
  // logged by name. A logged name no longer bound is left out: over the
  // mark it keeps what it had there.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = mark; i < log_.size(); ++i) {
    std::string_view name = log_[i].name;
    std::ptrdiff_t at = position(name);
    if (at >= 0 && seen.insert(name).second) {
      out.emplace_back(name, entries_[static_cast<std::size_t>(at)].second);
    }
  }
}

void Scope::bind_held() {
  Bindings group = std::move(held_.back());
  held_.pop_back();
  for (auto& [name, list] : group) assign(name, std::move(list));
}

}  // namespace tarvolin::validator::semantic
