// What the checks that build a std::regex call first, on any thread.
//
// std::regex narrows characters through the locale's ctype facet, which
// caches each character's form as it is first asked for: checks on several
// threads would race on that write (the same value, but a race to
// ThreadSanitizer). Defined beside the matchers (matchers.cpp).
//
// Thread-safety: may be called from any thread, any number of times.
#pragma once

namespace quorbel::harness {

// Asks the facet for every character once a process, before any regex does.
void ready_regex_locale() noexcept;

}  // namespace quorbel::harness
