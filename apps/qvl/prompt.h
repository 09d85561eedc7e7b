// Where statements come from when no -c is given: the interactive prompt, or standard input.
#pragma once

#include <iosfwd>
#include <string>

#include "runner.h"

namespace Qvl {

// Runs Statement and reports a failure on standard error as "qvl: message"; false when it failed.
bool RunReported(TRunner& Runner, const std::string& Statement);

// Runs every statement of Text (the text after the last ';' counts as one more); stops at the
// first failure and answers false.
bool RunText(TRunner& Runner, const std::string& Text);

// The interactive prompt: line editing and history (readline), a statement runs when its ';' is
// typed, a failure is reported and the prompt goes on. Ends on \q, quit, exit or end of input.
// Answers the exit status.
int RunInteractive(TRunner& Runner);

// Reads In to its end, running each statement as soon as its ';' is read; stops at the first
// failure. Answers the exit status.
int RunScript(TRunner& Runner, std::istream& In);

}  // namespace Qvl
