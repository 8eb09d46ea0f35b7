// IdMap: the repository's hash map from id text to a value.
//
// Open addressing with linear probing over a flat array of (hash, node)
// slots. Each value lives in a node of its own, allocated once and never
// moved, so pointers to values stay valid until that value is erased, also
// when the table grows. The node keeps the key's bytes right behind the
// value (key_of finds them from the value), and the slot keeps the full
// 64-bit hash, so a lookup touches one slot and one node. Hashing is keyed
// per map (SipHash-2-4 with a random key, see keyed_hash.hpp), and
// iteration order is arbitrary.
//
// Thread-safety: const member functions may run concurrently; anything else
// needs exclusive access.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "quorbel/service/db/keyed_hash.hpp"

namespace quorbel::db {

template <class Value>
class IdMap {
 public:
  IdMap() = default;
  IdMap(const IdMap&) = delete;
  IdMap& operator=(const IdMap&) = delete;
  // Moving hands the nodes over: pointers to values stay valid.
  IdMap(IdMap&& other) noexcept
      : slots_(std::exchange(other.slots_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)),
        hash_(other.hash_) {}
  IdMap& operator=(IdMap&& other) noexcept {
    if (this != &other) {
      release();
      slots_ = std::exchange(other.slots_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      hash_ = other.hash_;
    }
    return *this;
  }
  ~IdMap() { release(); }

  // The value under `key`, or null.
  [[nodiscard]] Value* find(std::string_view key) noexcept {
    return const_cast<Value*>(std::as_const(*this).find(key));
  }
  [[nodiscard]] const Value* find(std::string_view key) const noexcept {
    if (size_ == 0) return nullptr;
    return slots_[locate(key, hash_(key))].value;
  }

  // The key that `value`, stored in some IdMap, is stored under.
  [[nodiscard]] static std::string_view key_of(const Value& value) noexcept {
    const char* header = reinterpret_cast<const char*>(&value) + sizeof(Value);
    std::size_t size = 0;
    std::memcpy(&size, header, sizeof size);
    return {header + sizeof size, size};
  }

  // The value under `key`, value-initialised first when absent, and whether
  // it was inserted. On an exception (allocation) the map is unchanged.
  std::pair<Value*, bool> try_emplace(std::string_view key) {
    const std::uint64_t hash = hash_(key);
    if (size_ != 0) {
      const std::size_t index = locate(key, hash);
      if (slots_[index].value != nullptr) return {slots_[index].value, false};
    }
    if ((size_ + 1) * 4 > capacity_ * 3) grow();  // keeps the load at most 3/4
    Value* value = make_node(key);
    std::size_t index = hash & (capacity_ - 1);
    while (slots_[index].value != nullptr) index = (index + 1) & (capacity_ - 1);
    slots_[index] = {hash, value};
    ++size_;
    return {value, true};
  }

  // Removes the value under `key`, if any (`key` may be key_of that value).
  // Pointers to other values stay valid.
  void erase(std::string_view key) noexcept {
    if (size_ == 0) return;
    std::size_t hole = locate(key, hash_(key));
    if (slots_[hole].value == nullptr) return;
    destroy_node(slots_[hole].value);  // `key` is not read after this
    --size_;
    // Backward-shift deletion: pull later entries of the probe run into the
    // hole unless their home lies between the hole and where they sit.
    const std::size_t mask = capacity_ - 1;
    for (std::size_t at = (hole + 1) & mask; slots_[at].value != nullptr; at = (at + 1) & mask) {
      const std::size_t home = slots_[at].hash & mask;
      const bool stays = hole <= at ? (hole < home && home <= at) : (hole < home || home <= at);
      if (stays) continue;
      slots_[hole] = slots_[at];
      hole = at;
    }
    slots_[hole] = {};
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // Calls `visit(key, value)` for every entry, in an arbitrary order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (const Value* value = slots_[i].value) visit(key_of(*value), *value);
    }
  }

 private:
  // A node is one allocation: the value, then the key's size and bytes.
  struct Slot {
    std::uint64_t hash = 0;
    Value* value = nullptr;  // null: empty
  };

  // The slot holding `key`, or the empty slot that ends its probe run.
  [[nodiscard]] std::size_t locate(std::string_view key, std::uint64_t hash) const noexcept {
    const std::size_t mask = capacity_ - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      const Slot& slot = slots_[index];
      if (slot.value == nullptr || (slot.hash == hash && key_of(*slot.value) == key)) return index;
    }
  }

  static_assert(alignof(Value) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  static Value* make_node(std::string_view key) {
    char* memory =
        static_cast<char*>(::operator new(sizeof(Value) + sizeof(std::size_t) + key.size()));
    Value* value = nullptr;
    try {
      value = ::new (memory) Value();
    } catch (...) {
      ::operator delete(memory);
      throw;
    }
    const std::size_t size = key.size();
    std::memcpy(memory + sizeof(Value), &size, sizeof size);
    if (!key.empty()) std::memcpy(memory + sizeof(Value) + sizeof size, key.data(), key.size());
    return value;
  }

  static void destroy_node(Value* value) noexcept {
    value->~Value();
    ::operator delete(value);
  }

  // Doubles the slot array; the nodes stay where they are.
  void grow() {
    const std::size_t capacity = capacity_ == 0 ? 8 : capacity_ * 2;
    Slot* slots = allocate_slots(capacity);  // the only step that can throw
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].value == nullptr) continue;
      std::size_t index = slots_[i].hash & (capacity - 1);
      while (slots[index].value != nullptr) index = (index + 1) & (capacity - 1);
      slots[index] = slots_[i];
    }
    free_slots(slots_, capacity_);
    slots_ = slots;
    capacity_ = capacity;
  }

  // Slot arrays of 2 MiB and more are asked to live on huge pages, where the
  // kernel offers them: a lookup's first access is then no TLB miss.
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;

  static Slot* allocate_slots(std::size_t capacity) {
    const std::size_t bytes = capacity * sizeof(Slot);
    if (bytes < kHugePage) return new Slot[capacity];
    void* memory = std::aligned_alloc(kHugePage, bytes);  // bytes is a multiple of 2 MiB
    if (memory == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    ::madvise(memory, bytes, MADV_HUGEPAGE);  // advice only; failure changes nothing
#endif
    Slot* slots = static_cast<Slot*>(memory);
    std::uninitialized_value_construct_n(slots, capacity);
    return slots;
  }

  static void free_slots(Slot* slots, std::size_t capacity) noexcept {
    if (capacity * sizeof(Slot) < kHugePage) {
      delete[] slots;
    } else {
      std::free(slots);
    }
  }

  void release() noexcept {
    for (std::size_t i = 0; i < capacity_; ++i) {
      if (slots_[i].value != nullptr) destroy_node(slots_[i].value);
    }
    free_slots(slots_, capacity_);
  }

  Slot* slots_ = nullptr;
  std::size_t capacity_ = 0;  // zero or a power of two
  std::size_t size_ = 0;
  KeyedTextHash hash_;
};

}  // namespace quorbel::db
