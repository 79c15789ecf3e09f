// Captures what a piece of code writes on the process's standard output
// (file descriptor 1, where the logger writes), for unit tests.
#pragma once

#include <functional>
#include <string>

namespace korvel::testsupport {

// Runs body with fd 1 redirected to a temporary file and returns what was written.
std::string CaptureStdout(const std::function<void()>& body);

}  // namespace korvel::testsupport
