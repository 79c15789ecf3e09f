/*
 * Swaps file descriptor 1 for a temporary file while the given function runs, then puts the old
 * descriptor back and returns the file's content. The descriptor is restored before an exception
 * is passed on.
 */
#include "support/capture.hpp"

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace korvel::testsupport {

std::string CaptureStdout(const std::function<void()>& body) {
  // Text still buffered from earlier output would otherwise end up in the capture.
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  if (sink == nullptr) throw std::runtime_error("cannot create a capture file");
  int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(sink), STDOUT_FILENO);
  auto restore = [&] {
    // Flushing has to come before dup2, or the last buffered text would go to the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
  };
  try {
    body();
  } catch (...) {
    restore();
    std::fclose(sink);
    throw;
  }
  restore();
  std::string text;
  std::rewind(sink);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
  std::fclose(sink);
  return text;
}

}  // namespace korvel::testsupport
