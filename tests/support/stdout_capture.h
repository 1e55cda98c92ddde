// Standard output of an operation, byte for byte.  On Windows standard
// output is captured in text mode, as a console or a pipe has it, so the
// bytes are those that such a caller receives (GoogleTest's own capture reads
// back in text mode and would hide a CR LF difference).
#pragma once

#include <functional>
#include <string>

namespace xeltest {

std::string captureStdout(const std::function<void()> &op);

}  // namespace xeltest
