// Everything a test executable needs: entries, checks and the entry point.
#pragma once

#include "harness/check.hpp"
#include "harness/test_entry.hpp"
#include "harness/test_main.hpp"
