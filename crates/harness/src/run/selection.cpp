#include "run/selection.hpp"

#include <algorithm>

#include "checks/tags.hpp"
#include "run/registered_entries.hpp"

namespace quorbel::harness {
namespace {

// A filter read once: its text with the escapes taken out (`\*`, `\?` and
// `\\` stand for `*`, `?` and `\`, so that any name can be picked exactly;
// a `\` before anything else is itself), and which of its bytes are
// wildcards.
struct Filter {
  std::string text;
  // Per byte of `text`: '*' (any run of characters), '?' (one byte) or
  // '\0' (itself); empty when there is no wildcard.
  std::string wildcards;

  [[nodiscard]] bool has_wildcard() const { return !wildcards.empty(); }
  [[nodiscard]] char wildcard_at(std::size_t at) const { return wildcards[at]; }
};

Filter read_filter(std::string_view given) {
  Filter filter;
  std::string wildcards;
  bool any = false;
  for (std::size_t at = 0; at < given.size(); ++at) {
    char c = given[at];
    char wildcard = '\0';
    if (c == '\\' && at + 1 < given.size() &&
        (given[at + 1] == '*' || given[at + 1] == '?' || given[at + 1] == '\\')) {
      c = given[++at];
    } else if (c == '*' || c == '?') {
      wildcard = c;
      any = true;
    }
    filter.text += c;
    wildcards += wildcard;
  }
  if (any) filter.wildcards = std::move(wildcards);
  return filter;
}

std::vector<Filter> read_filters(const std::vector<std::string>& given) {
  std::vector<Filter> filters;
  filters.reserve(given.size());
  for (const std::string& filter : given) filters.push_back(read_filter(filter));
  return filters;
}

// Whether `pattern` (`*` any run of characters, `?` one byte) matches all of
// `text` (`whole`) or a part of it: the greedy scan that backs up to the
// last `*`, with one understood before and after the pattern for a part.
bool glob_matches(std::string_view text, const Filter& pattern, bool whole) {
  constexpr std::size_t kNone = std::string_view::npos;
  const std::string_view chars = pattern.text;
  std::size_t t = 0;
  std::size_t p = 0;
  std::size_t after_star = whole ? kNone : 0;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (!whole && p == chars.size()) return true;
    if (p < chars.size() && pattern.wildcard_at(p) != '*' &&
        (pattern.wildcard_at(p) == '?' || chars[p] == text[t])) {
      ++t;
      ++p;
    } else if (p < chars.size() && pattern.wildcard_at(p) == '*') {
      after_star = ++p;
      resume = t;
    } else if (after_star != kNone) {
      p = after_star;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < chars.size() && pattern.wildcard_at(p) == '*') ++p;
  return p == chars.size();
}

// A filter with wildcards matches a whole name (`exact`) or a part of it; one
// without equals the name or is a part of it.
bool matches(std::string_view name, const Filter& filter, bool exact) {
  if (filter.has_wildcard()) return glob_matches(name, filter, exact);
  return exact ? name == filter.text : name.find(filter.text) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<Filter>& filters, bool exact) {
  return std::ranges::any_of(filters,
                             [&](const Filter& filter) { return matches(name, filter, exact); });
}

// A part of the registry in name order: an array or a registration as it
// is, or one file's self-registered tests sorted.
struct OrderedPart {
  std::span<const TestEntry> tests;
  std::span<const TestEntry* const> sorted;
  std::string_view file;  // empty: each entry names its own
  const RegisteredTests* registered = nullptr;

  [[nodiscard]] std::size_t size() const {
    if (registered != nullptr) return registered->count;
    return tests.empty() ? sorted.size() : tests.size();
  }
  [[nodiscard]] std::string_view name(std::size_t at) const {
    if (registered != nullptr) return registered_name(*registered, at);
    return tests.empty() ? sorted[at]->name : tests[at].name;
  }
  // The entry at `at`: the part's own, or (of a registration) one made in
  // `scratch`, which lives until the next call.
  [[nodiscard]] const TestEntry& entry(std::size_t at, TestEntry& scratch) const {
    if (registered != nullptr) return scratch = registered_entry(*registered, at);
    return tests.empty() ? *sorted[at] : tests[at];
  }
  [[nodiscard]] std::string_view file_of(const TestEntry& entry) const {
    return file.empty() ? std::string_view(entry.source_file) : file;
  }
};

// The self-registered tests as parts of `ordered`, one for each file's
// (they lie together, files in link order), each sorted by name. `pointers`
// holds the parts' entries; it must have room for them all, so that it does
// not move. A file's tests sort quickly (few, and often laid out in order
// or in reverse: g++ emits them last first), and the files' parts merge
// like arrays. Sorting the whole list instead took most of a listing of
// 100,000 tests.
void add_cases(std::span<const RegisteredCase> cases, std::vector<const TestEntry*>& pointers,
               std::vector<OrderedPart>& ordered) {
  const auto by_name = [](const TestEntry* a, const TestEntry* b) { return a->name < b->name; };
  // A file's tests share one literal for its name, usually.
  const auto same = [](std::string_view a, std::string_view b) {
    return (a.data() == b.data() && a.size() == b.size()) || a == b;
  };
  std::size_t begin = pointers.size();
  for (const RegisteredCase& registered : cases) pointers.push_back(registered.entry);
  while (begin < pointers.size()) {
    const std::string_view file = pointers[begin]->source_file;
    std::size_t end = begin + 1;
    while (end < pointers.size() && same(pointers[end]->source_file, file)) ++end;
    const std::span<const TestEntry*> run(pointers.data() + begin, end - begin);
    if (std::is_sorted(run.rbegin(), run.rend(), by_name)) {
      std::ranges::reverse(run);
    } else if (!std::ranges::is_sorted(run, by_name)) {
      std::ranges::sort(run, by_name);
    }
    ordered.push_back({{}, run, file});
    begin = end;
  }
}

// Calls `visit(entry, made)` for every entry of `parts` in name order (a
// merge of the sorted parts), `made` when the entry lives only for the call
// (made from a registration); stops at a name held twice and returns it.
template <class Visit>
std::optional<DuplicateName> for_each_in_name_order(std::span<const OrderedPart> parts,
                                                    Visit&& visit) {
  TestEntry scratch;
  // An array alone was checked for order and clashes when it was compiled.
  if (parts.size() == 1 && (!parts.front().tests.empty() || parts.front().registered != nullptr)) {
    const OrderedPart& part = parts.front();
    for (std::size_t at = 0; at < part.size(); ++at) {
      visit(part.entry(at, scratch), part.registered != nullptr);
    }
    return std::nullopt;
  }
  struct Cursor {
    std::size_t part;
    std::size_t at;
  };
  const auto entry = [&](const Cursor& cursor) -> const TestEntry& {
    return parts[cursor.part].entry(cursor.at, scratch);
  };
  const auto name = [&](const Cursor& cursor) { return parts[cursor.part].name(cursor.at); };
  // Equal names leave in part order, so a clash names the files in link order.
  const auto later = [&](const Cursor& a, const Cursor& b) {
    return name(a) != name(b) ? name(a) > name(b) : a.part > b.part;
  };
  std::vector<Cursor> heap;
  for (std::size_t part = 0; part < parts.size(); ++part) {
    if (parts[part].size() > 0) heap.push_back({part, 0});
  }
  std::ranges::make_heap(heap, later);
  std::optional<Cursor> previous;
  while (!heap.empty()) {
    std::ranges::pop_heap(heap, later);
    Cursor cursor = heap.back();
    heap.pop_back();
    // A part's names go on straight from it while they come before every
    // other part's next one: parts that hold ranges of names of their own
    // (a file's tests, usually) cost one comparison a name, not a turn of
    // the heap.
    for (;;) {
      if (previous && name(*previous) == name(cursor)) {
        return DuplicateName{name(cursor), parts[previous->part].file_of(entry(*previous)),
                             parts[cursor.part].file_of(entry(cursor))};
      }
      visit(entry(cursor), parts[cursor.part].registered != nullptr);
      previous = cursor;
      if (cursor.at + 1 == parts[cursor.part].size()) break;
      const Cursor next{cursor.part, cursor.at + 1};
      if (!heap.empty() && later(next, heap.front())) {
        heap.push_back(next);
        std::ranges::push_heap(heap, later);
        break;
      }
      cursor = next;
    }
  }
  return std::nullopt;
}

// Every entry named `name`, with the file it is in, in part order.
template <class Visit>
void for_each_named(std::span<const RegistryPart> parts, std::string_view name, Visit&& visit) {
  const std::uint64_t hash = name_hash(name);
  for (const RegistryPart& part : parts) {
    for (const RegisteredCase& registered : part.cases) {
      if (registered.name_hash == hash && registered.entry->name == name) {
        visit(*registered.entry, registered.entry->source_file);
      }
    }
    if (part.registration != nullptr && !part.registration->may_hold(name)) continue;
    if (const RegisteredTests* compact = part.compact()) {
      const RegisteredTests& registered = *compact;
      std::size_t low = 0;
      std::size_t high = registered.count;
      while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (std::string_view(registered_name(registered, middle)) < name) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      if (low < registered.count && std::string_view(registered_name(registered, low)) == name) {
        visit(keep_entry(registered_entry(registered, low)), part.file);
      }
      continue;
    }
    if (part.tests.empty()) continue;
    const auto at = std::ranges::lower_bound(
        part.tests, name, {}, [](const TestEntry& entry) { return std::string_view(entry.name); });
    if (at != part.tests.end() && at->name == name) visit(*at, part.file);
  }
}

bool carries_any(const TestEntry& entry, const std::vector<std::string>& tags) {
  return std::ranges::any_of(tags, [&](const std::string& tag) { return has_tag(entry, tag); });
}

bool tags_select(const TestEntry& entry, const SelectionQuery& query) {
  return (query.tags.empty() || carries_any(entry, query.tags)) &&
         !carries_any(entry, query.skip_tags);
}

}  // namespace

std::optional<std::string_view> ignored_reason(const TestEntry& entry, IgnoredPolicy policy) {
  if (entry.compile_only) return "compile-only";
  if (entry.no_run) return "no-run";
  if (entry.ignored && policy == IgnoredPolicy::skip) return entry.ignore_reason.value_or("");
  return std::nullopt;
}

Expected<Selection, DuplicateName> select_tests(std::span<const RegistryPart> parts,
                                                const SelectionQuery& query) {
  Selection selection;
  std::uint64_t position = 0;  // among the tests the filters select, for the partition
  const std::vector<Filter> filters = read_filters(query.filters);
  const std::vector<Filter> skip = read_filters(query.skip);
  const bool by_tags = !query.tags.empty() || !query.skip_tags.empty();
  // `made`: an entry that lives only for the call, kept if it is selected.
  const auto consider = [&](const TestEntry& entry, bool made) {
    const bool filtered_in = (filters.empty() || matches_any(entry.name, filters, query.exact)) &&
                             !matches_any(entry.name, skip, query.exact) &&
                             (query.ignored != IgnoredPolicy::only || entry.ignored) &&
                             (!by_tags || tags_select(entry, query));
    if (!filtered_in) return;
    ++selection.matched;
    if (!query.partition || in_partition(*query.partition, position++, entry.name)) {
      selection.tests.push_back(
          {made ? &keep_entry(entry) : &entry, ignored_reason(entry, query.ignored)});
      if (own_timeout_ms(entry) != 0) selection.own_timeouts = true;
    }
  };
  if (query.exact && !filters.empty() && std::ranges::none_of(filters, &Filter::has_wildcard)) {
    // Each name looked up in every part, in name order.
    std::vector<std::string_view> names;
    names.reserve(filters.size());
    for (const Filter& filter : filters) names.emplace_back(filter.text);
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string_view name : names) {
      const TestEntry* found = nullptr;
      std::string_view found_in;
      std::optional<DuplicateName> duplicate;
      for_each_named(parts, name, [&](const TestEntry& entry, std::string_view file) {
        if (found == nullptr) {
          found = &entry;
          found_in = file;
        } else if (!duplicate) {
          // Named by the registry's text, which outlives the filters.
          duplicate = DuplicateName{entry.name, found_in, file};
        }
      });
      if (duplicate) return Unexpected(*duplicate);
      if (found != nullptr) consider(*found, false);
    }
  } else {
    std::vector<OrderedPart> ordered;
    ordered.reserve(parts.size());
    std::size_t case_count = 0;
    for (const RegistryPart& part : parts) case_count += part.cases.size();
    std::vector<const TestEntry*> cases;
    cases.reserve(case_count);
    for (const RegistryPart& part : parts) {
      if (part.compact() != nullptr) {
        ordered.push_back({{}, {}, part.file, part.compact()});
      } else if (!part.tests.empty()) {
        ordered.push_back({part.tests, {}, part.file});
      } else if (!part.cases.empty()) {
        add_cases(part.cases, cases, ordered);
      }
    }
    if (const auto duplicate = for_each_in_name_order(ordered, consider)) {
      return Unexpected(*duplicate);
    }
  }
  std::size_t total = 0;
  for (const RegistryPart& part : parts) total += part.size();
  selection.filtered_out = total - selection.tests.size();
  if (query.shuffle_seed) {
    shuffle_tests(selection.tests, *query.shuffle_seed);
    selection.shuffle_seed = query.shuffle_seed;
  }
  return selection;
}

Selection select_tests(std::span<const TestEntry> registry, const SelectionQuery& query) {
  const RegistryPart part{registry, {}, nullptr, {}};
  return *select_tests(std::span(&part, 1), query);
}

const TestEntry* find_test(std::span<const RegistryPart> parts, std::string_view name) {
  const TestEntry* found = nullptr;
  for_each_named(parts, name, [&](const TestEntry& entry, std::string_view) {
    if (found == nullptr) found = &entry;
  });
  return found;
}

std::uint64_t ShuffleSequence::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t ShuffleSequence::below(std::uint64_t bound) {
  const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
  std::uint64_t value = next();
  while (value >= limit) value = next();
  return value % bound;
}

}  // namespace quorbel::harness
