// Console prompts: values with defaults, credentials (the password without
// echo) and yes/no answers. Prompts for values go to stderr.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "utils/cliutils/types/credentials.hpp"

namespace korvel::cliutils {

// Reads one line of standard input and gives its first word: leading blanks
// skipped, up to the next blank or the line end. The rest of the line is
// consumed, so the next prompt starts on a fresh line. Empty at an empty line
// or at the end of the input.
std::string ReadWordFromStdin();

// Prompts "caption [default]: " (or "caption: " without a default) on stderr,
// reads one word into target, and falls back to defaultValue when target is
// still empty.
void ScanFromConsole(std::string_view caption, std::string& target, std::string_view defaultValue);

// Asks for the user (default: the saved one) when details has none, and for
// the password without echo when details has none; an empty password takes
// the saved one. Fails, reported, when the terminal cannot be read.
Result<void> ReadCredentialsFromConsole(Credentials& details, const Credentials& savedDetails);

// Prompts on stderr and reads one line from the terminal without echo. Fails,
// reported, when standard input is no terminal or cannot be read.
Result<std::string> ReadSecretFromConsole(std::string_view prompt);

// True for "y" and "yes" in any letter case.
bool ConfirmAnswer(std::string_view answer);

// Prints question on stdout without a line end, reads a one-word answer and
// gives ConfirmAnswer of it.
bool AskYesNo(std::string_view question);

}  // namespace korvel::cliutils
