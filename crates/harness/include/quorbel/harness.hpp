// Everything a test executable needs: entries, checks and their context,
// self-registering tests, registration from any file, and the entry point.
#pragma once

#include "harness/check.hpp"
#include "harness/entry.hpp"
#include "harness/entry_point.hpp"
#include "harness/registration.hpp"
#include "harness/test_case.hpp"
