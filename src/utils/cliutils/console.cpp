#include "utils/cliutils/console.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "platform/fileio/fileio.hpp"
#include "platform/term/term.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"

namespace korvel::cliutils {

namespace {

// Prompts go to stderr; a prompt that cannot be shown does not stop the read.
void WriteStderr(std::string_view text) { fileio::WriteAll(STDERR_FILENO, text); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of standard input without its line end; lineEnded tells whether
// it had one (false when the input ended first).
std::string ReadLineFromStdin(bool& lineEnded) {
  // Byte by byte, so that nothing after the line is taken from the input
  // (a later prompt or the password reader gets it).
  std::string line;
  lineEnded = false;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    lineEnded = n > 0 && c == '\n';
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  return line;
}

// The first word of one line of standard input. When the input ended before
// a line end, writeLineEnd ends the prompt's line, so that what is written
// next starts a line of its own.
std::string ReadAnswer(void (*writeLineEnd)(std::string_view)) {
  bool lineEnded = false;
  std::string line = ReadLineFromStdin(lineEnded);
  if (!lineEnded) writeLineEnd("\n");
  size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return line.substr(start, end - start);
}

void WriteStdout(std::string_view text) { logger::Logger().WriteRaw(text); }

}  // namespace

std::string ReadWordFromStdin() { return ReadAnswer(WriteStdout); }

void ScanFromConsole(std::string_view caption, std::string& target, std::string_view defaultValue) {
  std::string prompt(caption);
  if (!defaultValue.empty()) prompt.append(" [").append(defaultValue).append("]");
  prompt.append(": ");
  WriteStderr(prompt);
  target = ReadAnswer(WriteStderr);
  if (target.empty()) target = defaultValue;
}

Result<void> ReadCredentialsFromConsole(Credentials& details, const Credentials& savedDetails) {
  if (details.GetUser().empty()) {
    std::string user;
    ScanFromConsole("User", user, savedDetails.GetUser());
    details.SetUser(user);
  }
  if (details.GetPassword().empty()) {
    KORVEL_TRY_ASSIGN(password, ReadSecretFromConsole("Password: "));
    details.SetPassword(password->empty() ? savedDetails.GetPassword() : *password);
  }
  return Ok();
}

Result<std::string> ReadSecretFromConsole(std::string_view prompt) {
  WriteStderr(prompt);
  Result<std::string> secret = term::ReadPassword(STDIN_FILENO);
  if (!secret) return CheckError(secret.error());
  return secret;
}

bool ConfirmAnswer(std::string_view answer) {
  std::string lower;
  for (char c : answer)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "y" || lower == "yes";
}

bool AskYesNo(std::string_view question) {
  logger::Logger().WriteMessage(question);
  return ConfirmAnswer(ReadWordFromStdin());
}

}  // namespace korvel::cliutils
