#pragma once
// Hooks that only a test build honours (built with QUARVEL_TEST_HOOKS): the
// variable QUARVEL_TEST_FAIL names one start-up step to fail.
namespace quarvel::app {

// True when this is a test build.
bool test_build();
// True when a test build was asked to fail the named step.
bool test_hook(const char* step);

}  // namespace quarvel::app
