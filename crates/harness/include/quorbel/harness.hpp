// Everything a test executable needs: entries, checks and their context,
// self-registering tests, registration from any file, and the entry point.
#pragma once

#include "quorbel/harness/check.hpp"
#include "quorbel/harness/entry.hpp"
#include "quorbel/harness/entry_point.hpp"
#include "quorbel/harness/registration.hpp"
#include "quorbel/harness/test_case.hpp"
