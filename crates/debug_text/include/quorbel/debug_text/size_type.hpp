// std::size_t for the public headers, without <cstddef> where the standard
// library declares it with every header (libstdc++, in <cstdint> too):
// <cstddef> also defines std::byte and its operators, which cost a test file
// more than any other standard header the harness's headers include.
//
// Thread-safety: declarations only.
#pragma once

#include <cstdint>

#if !defined(__GLIBCXX__)
#include <cstddef>
#endif
