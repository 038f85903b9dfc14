#include "app/test_hooks.h"

#include <cstdlib>
#include <cstring>

namespace quarvel::app {

#ifdef QUARVEL_TEST_HOOKS
bool test_build() { return true; }
bool test_hook(const char* step) {
  const char* v = std::getenv("QUARVEL_TEST_FAIL");
  return v && std::strcmp(v, step) == 0;
}
#else
bool test_build() { return false; }
bool test_hook(const char*) { return false; }
#endif

}  // namespace quarvel::app
