// Everything a test executable needs: entries, checks, registration from
// any file, and the entry point.
#pragma once

#include "harness/check.hpp"
#include "harness/entry.hpp"
#include "harness/entry_point.hpp"
#include "harness/registration.hpp"
