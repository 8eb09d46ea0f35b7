// A fixture test's stages, run once here for every test: each test gives
// only its steps (detail::FixtureOps, test_case.hpp), so that a test file
// compiles none of the exception handling around them.
//
// Thread-safety: runs on the test's thread; the stage that checks report
// (FixtureStage) is that thread's.
#include "quorbel/harness/test_case.hpp"

namespace quorbel::harness::detail {

namespace {

// Destroys `made`, whose test already failed: quietly.
void destroy_quietly(const FixtureOps& ops, void* made) noexcept {
  try {
    ops.destroy(made);
  } catch (...) {  // the test's failure is the one reported
  }
}

// Inside a catch block: the failure of a made fixture's `stage`, the
// fixture destroyed quietly after it, whatever leaves (a skip rethrown too).
TestResult failed_stage(const char* stage, const FixtureOps& ops, void* made) {
  TestResult failed;
  try {
    failed = fixture_failure(stage);
  } catch (...) {  // a skip, or a failure a started thread recorded
    destroy_quietly(ops, made);
    throw;
  }
  destroy_quietly(ops, made);
  return failed;
}

}  // namespace

TestResult run_fixture_ops(void* storage, const FixtureOps& ops, const void* row) {
  void* made = nullptr;
  try {
    const FixtureStage stage("set-up");
    made = ops.make(storage, row);
  } catch (...) {
    return fixture_failure("set-up");
  }
  try {
    const FixtureStage stage("set-up");
    ops.set_up(made);
  } catch (...) {
    return failed_stage("set-up", ops, made);
  }
  try {
    ops.body(made, row);
  } catch (...) {
    try {
      ops.tear_down(made);
    } catch (...) {  // the body's failure is the one reported
    }
    destroy_quietly(ops, made);
    throw;
  }
  try {
    const FixtureStage stage("tear-down");
    ops.tear_down(made);
  } catch (...) {
    return failed_stage("tear-down", ops, made);
  }
  try {
    const FixtureStage stage("tear-down");
    ops.destroy(made);
  } catch (...) {
    return fixture_failure("tear-down");
  }
  return {};
}

}  // namespace quorbel::harness::detail
