// A typed test's list, given through a macro, whose text does not split
// into one name per type (character literals that are angle brackets) and
// whose types have no QB_TYPE_NAME: built on purpose by
// install_and_consume, which looks for the error that asks for the names.
#include "quorbel/harness.hpp"

template <char C>
struct Bracket {
  char character = C;
};

#define QB_BRACKETS Bracket<'<'>, Bracket<'>'>

QB_TEST_CASE_TEMPLATE(brackets_keep_their_character, T, QB_BRACKETS) {
  static_cast<void>(T{});
}
