// The label and type lists a scope binds. One list is shared by every
// binding that holds it (the names a WITH, RETURN or CALL projects, the
// bindings a nested part set aside or logged), so projecting a variable
// costs nothing however many labels it has, and merging a name into a list
// appends to it in place while the holders that saw it shorter keep seeing
// it so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvolin::validator::semantic {

class LabelLists;

// What a check keeps about one list between reads. The scope owns it with
// the list and drops it with the list.
class ListNotes {
 public:
  virtual ~ListNotes() = default;
  // The names before this position are still the ones the notes were made
  // from; the scope lowers it when names are dropped from the end of the
  // list, and the check raises it when it brings the notes up to date.
  std::size_t stable = 0;
};

// One binding's list: cheap to copy. An empty list holds nothing; a list of
// one name, the common case, holds the name itself and no store.
class ListRef {
 public:
  ListRef() = default;
  ListRef(const ListRef& other)
      : lists_(other.lists_), one_(other.one_), store_(other.store_), level_(other.level_) {
    if (lists_ != nullptr) retain();
  }
  ListRef(ListRef&& other) noexcept
      : lists_(other.lists_), one_(other.one_), store_(other.store_), level_(other.level_) {
    other.lists_ = nullptr;
    other.one_ = {};
  }
  ListRef& operator=(const ListRef& other) {
    if (this != &other) *this = ListRef(other);
    return *this;
  }
  ListRef& operator=(ListRef&& other) noexcept {
    if (this != &other) {
      if (lists_ != nullptr) release();
      lists_ = other.lists_;
      one_ = other.one_;
      store_ = other.store_;
      level_ = other.level_;
      other.lists_ = nullptr;
      other.one_ = {};
    }
    return *this;
  }
  ~ListRef() {
    if (lists_ != nullptr) release();
  }

 private:
  friend class LabelLists;
  explicit ListRef(std::string_view one) : one_(one) {}
  ListRef(LabelLists* lists, std::uint32_t store, std::uint32_t level)
      : lists_(lists), store_(store), level_(level) {}
  bool empty() const { return lists_ == nullptr && one_.data() == nullptr; }
  void retain();
  void release() noexcept;

  LabelLists* lists_ = nullptr;  // set for a list kept in a store
  std::string_view one_;         // the name of a list of one
  std::uint32_t store_ = 0;
  std::uint32_t level_ = 0;
};

// The lists of one scope. Each list is a prefix of an append-only store of
// names; a store records which lengths its holders see, so that it can drop
// names no holder sees any more and append in place for the one holder that
// sees all of it. Only a holder that sees less than the whole store and
// gains a name gets a store of its own, copied from its prefix. The names of
// all stores live in one array, each store's in one run, so that a list
// costs no allocation of its own.
class LabelLists {
 public:
  LabelLists() = default;
  LabelLists(const LabelLists&) = delete;
  LabelLists& operator=(const LabelLists&) = delete;

  // From here on the lists are only let go of, all at once, with this.
  void close() { closing_ = true; }

  // A list of `names` as written, repeats kept.
  ListRef make(std::span<const std::string> names);
  // Valid until the lists or `list` next change.
  std::span<const std::string_view> names(const ListRef& list) const;
  bool holds(const ListRef& list, std::string_view name) const;
  // Appends `name`, which the list must not hold.
  void append(ListRef& list, std::string_view name);
  // The notes kept with the list, or nullptr for a list of fewer than two
  // names.
  std::unique_ptr<ListNotes>* notes(const ListRef& list);

  // How many names were put into stores so far: the names of new lists,
  // appended names and the prefixes copied for a holder that diverged.
  std::size_t names_written() const { return written_; }

 private:
  friend class ListRef;
  // Past this many names a store keeps an index from name to position.
  static constexpr std::size_t kIndexThreshold = 16;
  using Index = std::unordered_map<std::string_view, std::uint32_t>;

  // A length some holders see, and how many they are.
  struct Level {
    std::uint32_t size;
    std::uint32_t holders;
  };
  // Ascending; the last is the store's whole length. Levels without holders
  // below the last are kept until they become the last. Nearly every store
  // has one level, kept inline.
  struct Levels {
    Level first{0, 0};
    std::vector<Level> rest;

    Level& operator[](std::size_t i) { return i == 0 ? first : rest[i - 1]; }
    const Level& operator[](std::size_t i) const { return i == 0 ? first : rest[i - 1]; }
    std::size_t last() const { return rest.size(); }
  };
  struct Store {
    std::uint32_t begin = 0;     // where the store's run starts in names_
    std::uint32_t capacity = 0;  // the run's length
    std::uint32_t size = 0;      // the names in use: the last level's size
    Levels levels;
    std::unique_ptr<Index> index;  // first position of each name, once long
    std::unique_ptr<ListNotes> notes;
  };

  // A new store of `size` names, to be filled in, with one holder.
  ListRef open_store(std::uint32_t size);
  // Makes room in the store's run for one more name.
  void make_room(Store& store);
  void index_from(Store& store, std::size_t from);
  void retain(const ListRef& list) { stores_[list.store_].levels[list.level_].holders++; }
  void release(const ListRef& list) noexcept;

  std::vector<std::string_view> names_;
  std::vector<Store> stores_;
  std::size_t written_ = 0;
  // Set while the scope is torn down: holders then let go without tidying.
  bool closing_ = false;
};

inline void ListRef::retain() { lists_->retain(*this); }
inline void ListRef::release() noexcept {
  if (!lists_->closing_) lists_->release(*this);
}

}  // namespace tarvolin::validator::semantic
