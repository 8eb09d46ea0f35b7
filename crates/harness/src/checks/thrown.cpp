/*
 * Turns the exception being handled into text and builds the failure messages of checks on thrown
 * exceptions. describe_current_exception rethrows that exception to sort it by type, so it and its
 * callers here, fixture_failure and caught_what, must run inside a catch handler. BodyExit is
 * passed on and never described. The fail_ functions put the resulting Thrown into a message and
 * hand it to raise_failure with the check's mode.
 */
#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>

#include "checks/recorded_failures.hpp"
#include "checks/shown.hpp"
#include "quorbel/debug_text/debug_form.hpp"
#include "quorbel/debug_text/escape.hpp"
#include "quorbel/harness/check.hpp"
#include "quorbel/harness/check_failure.hpp"
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness {

void skip_test(TextView reason, SourceLocation where) {
  throw TestSkipped(std::string(reason), where);
}

TestResult detail::fixture_failure(TextView stage) {
  const std::string failed = std::string(stage) + " failed: ";
  try {
    throw;
  } catch (const CheckFailure& failure) {
    return TestResult::failure(failed + failure.report());
  } catch (const BodyExit&) {
    throw;  // a skip, or a failure a started thread recorded
  } catch (...) {
    // The handler keeps the exception current, so describe_current_exception can rethrow it again.
    return TestResult::failure(failed + "threw " + *describe_current_exception().description);
  }
}

namespace {

// A type's name as a reader writes it, from its mangled name.
std::string readable_type_name(const char* mangled) {
  int status = -1;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter; on failure
  // the mangled name is used instead.
  const std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled != nullptr ? demangled.get() : mangled;
  debug_text::normalize_type_name(name);
  return name;
}

}  // namespace

Thrown describe_current_exception() {
  // The dynamic type, so a std::out_of_range caught below as std::exception is still named as
  // itself; null for an exception foreign to C++.
  const std::type_info* type = abi::__cxa_current_exception_type();
  try {
    throw;
  } catch (const BodyExit&) {
    throw;
  } catch (const std::exception& error) {
    return {Thrown::Kind::other, OwnedText((type != nullptr ? readable_type_name(type->name())
                                                            : std::string("std::exception")) +
                                           ": " + error.what())};
  } catch (...) {
    if (type == nullptr) return {Thrown::Kind::other, OwnedText("an exception of unknown type")};
    return {Thrown::Kind::other,
            OwnedText("an exception of type " + readable_type_name(type->name()))};
  }
}

CaughtWhat caught_what(const char* what) {
  Thrown thrown = describe_current_exception();
  // The description is built as for any exception; only the kind changes, since this one has the
  // type the check asked for.
  thrown.kind = Thrown::Kind::expected;
  return {std::move(thrown), OwnedText(what)};
}

// `text` must point to a TextView: the cast from void* checks nothing.
void append_is_text(std::string& out, const void* text) {
  out += "is ";
  debug_text::append_quoted(out, *static_cast<const TextView*>(text));
}

namespace {

// "\n  written: EXPRESSION", the expression as the check wrote it.
std::string written_expression(TextView written) {
  if (written.empty()) return {};
  return "\n  written: " + std::string(std::string_view(written));
}

}  // namespace

void fail_throws(CheckMode mode, TextView type, const Thrown& thrown, SourceLocation where,
                 TextView written) {
  // An empty `type` stands for a check that nothing is thrown, giving for example "expected no
  // exception, threw ...".
  const std::string expected = type.empty() ? "no exception" : std::string(type);
  raise_failure(mode, where,
                "expected " + expected + ", " +
                    (thrown.kind == Thrown::Kind::nothing ? std::string("nothing was thrown")
                                                          : "threw " + *thrown.description) +
                    written_expression(written));
}

// Reads the description without looking at the kind, so `thrown` must describe an actual
// exception.
void fail_throws_with(CheckMode mode, TextView type, Shown expected, const Thrown& thrown,
                      SourceLocation where, TextView written) {
  raise_failure(mode, where,
                "expected " + std::string(type) + " whose what() " + form_of(expected) +
                    ", threw " + *thrown.description + written_expression(written));
}

void fail_catch(TextView type, const Thrown& thrown, SourceLocation where, TextView written) {
  fail_throws(CheckMode::fatal, type, thrown, where, written);
  std::terminate();  // unreachable: a fatal failure throws
}

}  // namespace quorbel::harness
