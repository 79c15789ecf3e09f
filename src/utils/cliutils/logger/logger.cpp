#include "utils/cliutils/logger/logger.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/fileio/fileio.hpp"

namespace korvel::logger {

CliLogger::CliLogger() {
  const char* level = std::getenv("KORVEL_CLI_LOG_LEVEL");
  errorsOnly_ = level != nullptr && std::string_view(level) == "ERROR";
}

void CliLogger::WriteLine(std::string_view prefix, const std::string& text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  WriteRaw(line);
}

void CliLogger::WriteRaw(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileio::WriteAll(STDOUT_FILENO, line);  // a closed stdout loses the line, nothing more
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
