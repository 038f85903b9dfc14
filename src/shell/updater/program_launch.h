// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the program was started, recorded once at start-up, so that a restart runs
// the same file path with the same arguments and environment even after an update
// has renamed a new file over the running one (/proc/self/exe then reads
// "… (deleted)").
#include <string>
#include <vector>

#include "base/app_error.h"

namespace quarvel::shell {

struct ProgramLaunch {
  std::string path;               // the program file, from /proc/self/exe
  std::vector<std::string> args;  // the whole command line, argv[0] included
  std::vector<std::string> env;   // "NAME=value" entries
};

// Reads this process's program path, command line and environment.
ProgramLaunch record_program_launch();

// Starts `launch` as a new process that does not inherit this one's open files.
// Returns once the program file has been executed, or with the reason it could not be.
Status start_program(const ProgramLaunch& launch);

}  // namespace quarvel::shell
