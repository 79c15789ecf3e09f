#include "utils/cliutils/logger/logger.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace korvel::logger {

namespace {

void WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

CliLogger::CliLogger() {
  const char* level = std::getenv("KORVEL_CLI_LOG_LEVEL");
  logLevel_ = (level != nullptr && std::string_view(level) == "ERROR") ? "ERROR" : "INFO";
}

void CliLogger::WriteLine(std::string_view prefix, const std::string& text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  WriteRaw(line);
}

void CliLogger::WriteRaw(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(STDOUT_FILENO, line);
}

CliLogger& Logger() {
  static CliLogger logger;
  return logger;
}

void PrintLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  Logger().WriteRaw(line);
}

}  // namespace korvel::logger
