// The few things the command needs from the operating system: telling a
// terminal from a file, and catching what the library prints on standard
// output.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace xelcli {

bool isTerminal(std::FILE *stream);
// Columns of the terminal on stdout (80 when unknown).
int terminalWidth();

// Runs work while the process' standard output goes into a pipe (the signal
// layer's capture, xelpxi::StdoutLines).  On the calling thread, onLine gets
// every line written there (without its line end) and onTick is called
// after each batch of lines and about five times a second, until work has
// finished and every line has been handed over.  Both get a stream on the
// original standard output for the caller's own drawing.  Returns false
// when the output could not be redirected (work has then not run).
bool captureStdout(const std::function<void()> &work,
                   const std::function<void(std::FILE *out, const std::string &line)> &onLine,
                   const std::function<void(std::FILE *out)> &onTick);

}  // namespace xelcli
