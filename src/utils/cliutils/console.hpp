// Console prompts: values with defaults, credentials (the password without
// echo) and yes/no answers. Prompts for values go to stderr.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "utils/cliutils/types/credentials.hpp"

namespace korvel::cliutils {

// The longest answer line read; a longer one is not taken as an answer.
inline constexpr size_t kMaxAnswerBytes = 4096;

// Reads one line of standard input and gives its first word: leading blanks
// skipped, up to the next blank or the line end. The rest of the line is
// consumed, so the next prompt starts on a fresh line. Empty at an empty line,
// at the end of the input and for a line longer than kMaxAnswerBytes. When
// the line has no line end, one is written where the questions go, so that
// the next line written does not join the question's.
std::string ReadWordFromStdin();

// Prompts "caption [default]: " (or "caption: " without a default) on stderr,
// reads one word into target (ending the prompt's line on stderr when the
// input ends before a line end), and falls back to defaultValue when target
// is still empty. A line longer than kMaxAnswerBytes is no value: fails,
// reported, and target stays as it was.
Result<void> ScanFromConsole(std::string_view caption, std::string& target,
                             std::string_view defaultValue);

// Asks for the user (default: the saved one) when details has none, and for
// the password without echo when details has none; an empty password takes
// the saved one. Fails, reported, when the terminal cannot be read.
Result<void> ReadCredentialsFromConsole(Credentials& details, const Credentials& savedDetails);

// Prompts on stderr and reads one line from the terminal without echo. Fails,
// reported, when standard input is no terminal or cannot be read.
Result<std::string> ReadSecretFromConsole(std::string_view prompt);

// True for "y" and "yes" in any letter case.
bool ConfirmAnswer(std::string_view answer);

// Prints question where the log lines go, without a line end, reads a
// one-word answer and gives ConfirmAnswer of it; the end of the input is a no.
bool AskYesNo(std::string_view question);

// A question before a change that cannot be undone: as AskYesNo, except that
// an input ending before any answer is no answer at all (a script that gave
// none must not pass for one that declined): fails, reported, naming
// --quiet=true. A line longer than kMaxAnswerBytes declines.
Result<bool> AskToConfirm(std::string_view question);

}  // namespace korvel::cliutils
