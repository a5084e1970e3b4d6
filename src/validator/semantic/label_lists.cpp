#include "validator/semantic/label_lists.h"

#include <algorithm>

namespace tarvolin::validator::semantic {

ListRef LabelLists::open_store(std::uint32_t size) {
  if (stores_.empty()) {
    stores_.reserve(8);
    names_.reserve(32);
  }
  const auto id = static_cast<std::uint32_t>(stores_.size());
  Store& store = stores_.emplace_back();
  store.begin = static_cast<std::uint32_t>(names_.size());
  store.capacity = size;
  store.size = size;
  store.levels.first = {size, 1};
  names_.resize(names_.size() + size);
  written_ += size;
  return ListRef(this, id, 0);
}

void LabelLists::make_room(Store& store) {
  if (store.size < store.capacity) return;
  const std::uint32_t grow = std::max<std::uint32_t>(store.capacity, 4);
  if (store.begin + store.capacity == names_.size()) {
    // The last run grows where it is.
    names_.resize(names_.size() + grow);
  } else {
    // Moves to the end with room to spare, so that growing one list costs
    // a constant per name.
    const std::size_t begin = names_.size();
    names_.resize(begin + store.capacity + grow);
    std::copy_n(names_.begin() + store.begin, store.size, names_.begin() + begin);
    store.begin = static_cast<std::uint32_t>(begin);
  }
  store.capacity += grow;
}

void LabelLists::index_from(Store& store, std::size_t from) {
  if (!store.index) {
    if (store.size <= kIndexThreshold) return;
    store.index = std::make_unique<Index>();
    store.index->reserve(store.size * 2);
    from = 0;
  }
  // emplace keeps the first position of a repeated name.
  for (std::size_t i = from; i < store.size; ++i) {
    store.index->emplace(names_[store.begin + i], static_cast<std::uint32_t>(i));
  }
}

ListRef LabelLists::make(std::span<const std::string> names) {
  if (names.empty()) return {};
  if (names.size() == 1) {
    ++written_;
    return ListRef(std::string_view(names.front()));
  }
  ListRef list = open_store(static_cast<std::uint32_t>(names.size()));
  Store& store = stores_[list.store_];
  std::copy(names.begin(), names.end(), names_.begin() + store.begin);
  index_from(store, 0);
  return list;
}

std::span<const std::string_view> LabelLists::names(const ListRef& list) const {
  if (list.lists_ == nullptr) {
    return list.empty() ? std::span<const std::string_view>() : std::span(&list.one_, 1);
  }
  const Store& store = stores_[list.store_];
  return {names_.data() + store.begin, store.levels[list.level_].size};
}

bool LabelLists::holds(const ListRef& list, std::string_view name) const {
  if (list.lists_ == nullptr) return !list.empty() && list.one_ == name;
  const Store& store = stores_[list.store_];
  const std::uint32_t size = store.levels[list.level_].size;
  if (store.index) {
    auto it = store.index->find(name);
    return it != store.index->end() && it->second < size;
  }
  const std::string_view* begin = names_.data() + store.begin;
  return std::find(begin, begin + size, name) != begin + size;
}

void LabelLists::append(ListRef& list, std::string_view name) {
  if (list.lists_ == nullptr) {
    if (list.empty()) {
      ++written_;
      list = ListRef(name);
      return;
    }
    ListRef two = open_store(2);
    const Store& store = stores_[two.store_];
    names_[store.begin] = list.one_;
    names_[store.begin + 1] = name;
    list = std::move(two);
    return;
  }
  Store* store = &stores_[list.store_];
  Level& level = store->levels[list.level_];
  if (list.level_ == store->levels.last()) {
    make_room(*store);
    names_[store->begin + store->size] = name;
    ++store->size;
    ++written_;
    if (level.holders == 1) {
      // The only holder of the whole store: it grows in place.
      ++level.size;
    } else {
      // Others hold the store as it was: they keep their length.
      --level.holders;
      store->levels.rest.push_back({store->size, 1});
      list.level_ = static_cast<std::uint32_t>(store->levels.last());
    }
    index_from(*store, store->size - 1);
    return;
  }
  // Names past this holder's length belong to other holders: copy its prefix
  // into a store of its own.
  const std::uint32_t prefix = level.size;
  ListRef own = open_store(prefix + 1);
  store = &stores_[list.store_];
  Store& copy = stores_[own.store_];
  std::copy_n(names_.begin() + store->begin, prefix, names_.begin() + copy.begin);
  names_[copy.begin + prefix] = name;
  index_from(copy, 0);
  list = std::move(own);
}

std::unique_ptr<ListNotes>* LabelLists::notes(const ListRef& list) {
  return list.lists_ == nullptr ? nullptr : &stores_[list.store_].notes;
}

void LabelLists::release(const ListRef& list) noexcept {
  Store& store = stores_[list.store_];
  store.levels[list.level_].holders--;
  std::vector<Level>& rest = store.levels.rest;
  while (!rest.empty() && rest.back().holders == 0) rest.pop_back();
  if (rest.empty() && store.levels.first.holders == 0) {
    // No holder is left; the run stays unused until the scope goes.
    store.size = 0;
    store.index.reset();
    store.notes.reset();
    return;
  }
  const std::uint32_t size = store.levels[store.levels.last()].size;
  if (size == store.size) return;
  // No holder sees the names past `size` any more. Names appended to a store
  // are new to it, so each is indexed at its own position.
  if (store.index) {
    for (std::uint32_t i = size; i < store.size; ++i) store.index->erase(names_[store.begin + i]);
  }
  store.size = size;
  if (store.notes) store.notes->stable = std::min<std::size_t>(store.notes->stable, size);
}

}  // namespace tarvolin::validator::semantic
