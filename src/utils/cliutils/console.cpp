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

// Questions go where the log lines go.
void WriteMessage(std::string_view text) { logger::Logger().WriteMessage(text); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// How the reading of an answer line ended.
enum class LineEnd {
  kLineEnd,     // at a line end
  kInputEnd,    // at the end of the input, after the text read
  kOverLength,  // at the byte after kMaxAnswerBytes without a line end; the rest stays unread
};

struct Line {
  std::string text;
  LineEnd end = LineEnd::kLineEnd;
};

// One line of standard input without its line end, of at most
// kMaxAnswerBytes: an input without line ends (a device of zeros, say) never
// holds the command.
Line ReadLineFromStdin() {
  // Byte by byte, so that nothing after the line is taken from the input
  // (a later prompt or the password reader gets it).
  Line line;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      line.end = LineEnd::kInputEnd;
      return line;
    }
    if (c == '\n') return line;
    if (line.text.size() == kMaxAnswerBytes) {
      line.end = LineEnd::kOverLength;
      return line;
    }
    line.text.push_back(c);
  }
}

// The first word of text: leading blanks skipped, up to the next blank.
std::string FirstWord(const std::string& text) {
  size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  return text.substr(start, end - start);
}

// One answer line. When it did not end with a line end, writeLineEnd ends
// the prompt's line, so that what is written next starts a line of its own.
Line ReadAnswer(void (*writeLineEnd)(std::string_view)) {
  Line line = ReadLineFromStdin();
  if (line.end != LineEnd::kLineEnd) writeLineEnd("\n");
  return line;
}

}  // namespace

std::string ReadWordFromStdin() { return FirstWord(ReadAnswer(WriteMessage).text); }

Result<void> ScanFromConsole(std::string_view caption, std::string& target,
                             std::string_view defaultValue) {
  std::string prompt(caption);
  if (!defaultValue.empty()) prompt.append(" [").append(defaultValue).append("]");
  prompt.append(": ");
  WriteStderr(prompt);
  Line line = ReadAnswer(WriteStderr);
  if (line.end == LineEnd::kOverLength) {
    // The caption may start with a line break that sets the prompt apart.
    std::string name(caption);
    name.erase(0, name.find_first_not_of('\n'));
    return CheckError(Error("The answer to \"" + name + "\" is longer than " +
                            std::to_string(kMaxAnswerBytes) + " bytes"));
  }
  target = FirstWord(line.text);
  if (target.empty()) target = defaultValue;
  return Ok();
}

Result<void> ReadCredentialsFromConsole(Credentials& details, const Credentials& savedDetails) {
  if (details.GetUser().empty()) {
    std::string user;
    if (Result<void> read = ScanFromConsole("User", user, savedDetails.GetUser()); !read)
      return read;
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
  WriteMessage(question);
  return ConfirmAnswer(ReadWordFromStdin());
}

Result<bool> AskToConfirm(std::string_view question) {
  WriteMessage(question);
  Line line = ReadAnswer(WriteMessage);
  if (line.end == LineEnd::kInputEnd && line.text.empty()) {
    return CheckError(
        Error("No answer to the question: the input ended before an answer line. Nothing was "
              "done; set --quiet=true to go on without the question."));
  }
  return line.end != LineEnd::kOverLength && ConfirmAnswer(FirstWord(line.text));
}

}  // namespace korvel::cliutils
