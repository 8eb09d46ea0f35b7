// A text owned through one pointer, whose std::string is made, copied and
// freed out of line: a test file moves and destroys one without compiling
// any std::string code, and an empty one (the common case: no failure, no
// description) is one null word.
//
// Thread-safety: a value type; distinct objects may be used from distinct
// threads.
#pragma once

#include <iosfwd>  // std::string, declared

#include "quorbel/debug_text/text_view.hpp"

namespace quorbel::harness {

class OwnedText {
 public:
  OwnedText() noexcept = default;
  explicit OwnedText(std::string text);
  OwnedText(const OwnedText& other);
  OwnedText(OwnedText&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  OwnedText& operator=(OwnedText other) noexcept {
    std::string* const mine = text_;
    text_ = other.text_;
    other.text_ = mine;
    return *this;
  }
  ~OwnedText() {
    if (text_ != nullptr) release(text_);
  }

  [[nodiscard]] bool has_value() const noexcept { return text_ != nullptr; }
  // The text; only when has_value().
  [[nodiscard]] std::string& operator*() const noexcept { return *text_; }
  // The text, or nothing when there is none.
  [[nodiscard]] debug_text::TextView view() const noexcept;

 private:
  static void release(std::string* text) noexcept;

  std::string* text_ = nullptr;
};

}  // namespace quorbel::harness
