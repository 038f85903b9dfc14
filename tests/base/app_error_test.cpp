// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app_error.h"

#include <gtest/gtest.h>

namespace quarvel {
namespace {

// Each case checks both renderings of a variant. Display puts a fixed prefix before the message as
// it is. Debug wraps the message as Name("...") with backslashes, quotes and newlines escaped, so
// C:\a becomes C:\\a and a newline becomes \n. An empty message still keeps its prefix:
// "Processing error: ".
TEST(AppError, DisplayTextsHaveTheVariantPrefix) {
  struct Case {
    AppError error;
    const char* display;
    const char* debug;
  };
  const Case cases[] = {
      {AppError::image("unsupported"), "Image error: unsupported", "Image(\"unsupported\")"},
      {AppError::io("No such file or directory (os error 2)"), "IO error: No such file or directory (os error 2)",
       "Io(\"No such file or directory (os error 2)\")"},
      {AppError::database("UNIQUE constraint failed: projects.path"),
       "Database error: UNIQUE constraint failed: projects.path",
       "Database(\"UNIQUE constraint failed: projects.path\")"},
      {AppError::json("EOF while parsing"), "JSON error: EOF while parsing", "Json(\"EOF while parsing\")"},
      {AppError::invalid_parameter("No input files provided"), "Invalid parameter: No input files provided",
       "InvalidParameter(\"No input files provided\")"},
      {AppError::processing(""), "Processing error: ", "Processing(\"\")"},
      {AppError::processing("Task join error: task 3 panicked"), "Processing error: Task join error: task 3 panicked",
       "Processing(\"Task join error: task 3 panicked\")"},
      {AppError::processing("Failed to load C:\\a\\b.png: bad"), "Processing error: Failed to load C:\\a\\b.png: bad",
       "Processing(\"Failed to load C:\\\\a\\\\b.png: bad\")"},
      {AppError::processing("say \"hi\"\n"), "Processing error: say \"hi\"\n", "Processing(\"say \\\"hi\\\"\\n\")"},
  };
  // Both functions are checked on the same error, so one case shows that the two renderings agree
  // on the variant.
  for (const auto& c : cases) {
    EXPECT_EQ(app_error_display(c.error), c.display);
    EXPECT_EQ(app_error_debug(c.error), c.debug);
  }
}

// An std::error_code becomes the system's text followed by " (os error N)". The expected text
// takes ENOENT as 2, as on Linux.
TEST(AppError, OsErrorsCarryTheSystemTextAndCode) {
  auto e = AppError::io(std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(app_error_display(e), "IO error: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quarvel
