/*
 * Keeps an optional text in a heap string behind one pointer: null means no text and views as a
 * default TextView, and a copy gets its own string.
 */
#include "quorbel/harness/owned_text.hpp"

#include <string>
#include <utility>

namespace quorbel::harness {

OwnedText::OwnedText(std::string text) : text_(new std::string(std::move(text))) {}

OwnedText::OwnedText(const OwnedText& other)
    : text_(other.text_ != nullptr ? new std::string(*other.text_) : nullptr) {}

debug_text::TextView OwnedText::view() const noexcept {
  return text_ != nullptr ? debug_text::TextView(*text_) : debug_text::TextView();
}

void OwnedText::release(std::string* text) noexcept {
  delete text;
}

}  // namespace quorbel::harness
