// MemberList: the repository index's list of the entries that name an owner
// entry (a recipient's packages, a package's items).
//
// Holds up to two pointers in place, in the owner's entry: a recipient has
// few packages and a package few items, so the common list costs no
// allocation of its own, and a read follows it to the members without
// first missing the cache on a buffer elsewhere. A longer list moves to the
// heap and grows by doubling. The same 24 bytes as a std::vector.
//
// Thread-safety: a plain value; const members may run concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace quorbel::db {

template <class T>
class MemberList {
 public:
  MemberList() noexcept : inline_{} {}
  MemberList(const MemberList&) = delete;
  MemberList& operator=(const MemberList&) = delete;
  ~MemberList() {
    if (on_heap()) delete[] heap_;
  }

  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

  [[nodiscard]] T* const* begin() const noexcept { return data(); }
  [[nodiscard]] T* const* end() const noexcept { return data() + size_; }
  [[nodiscard]] T*& operator[](std::size_t at) noexcept { return data()[at]; }
  [[nodiscard]] T* operator[](std::size_t at) const noexcept { return data()[at]; }
  [[nodiscard]] T* back() const noexcept { return data()[size_ - 1]; }

  // Adds `member` at the end. On an exception (allocation) nothing changed.
  void push_back(T* member) {
    if (size_ == capacity_) grow();
    data()[size_++] = member;
  }
  void pop_back() noexcept { --size_; }

 private:
  static constexpr std::uint32_t kInline = 2;

  [[nodiscard]] bool on_heap() const noexcept { return capacity_ > kInline; }
  [[nodiscard]] T** data() noexcept { return on_heap() ? heap_ : inline_; }
  [[nodiscard]] T* const* data() const noexcept { return on_heap() ? heap_ : inline_; }

  void grow() {
    const std::uint32_t capacity = capacity_ * 2;
    if (capacity <= size_) throw std::bad_alloc();  // past 2^31 members
    T** members = new T*[capacity];                 // the only step that can throw
    T* const* from = data();
    for (std::uint32_t i = 0; i < size_; ++i) members[i] = from[i];
    if (on_heap()) delete[] heap_;
    heap_ = members;
    capacity_ = capacity;
  }

  union {
    T* inline_[kInline];
    T** heap_;
  };
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
};

}  // namespace quorbel::db
