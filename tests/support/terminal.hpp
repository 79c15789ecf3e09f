// Runs korvel on a pseudo terminal for the dialogues that read a password
// without echo: standard input, output and error are all the terminal, and
// each answer is typed only once its prompt has appeared.
//
//   TerminalResult r = RunOnTerminal(home, {"wl", "config"}, {},
//                                    {{"Wardline URL: ", "http://h/"}, {"User: ", "u"},
//                                     {"Password: ", "secret", true}});
//   EXPECT_EQ(r.status, 0);
//   EXPECT_THAT(r.transcript, Not(HasSubstr("secret")));  // typed without echo
#pragma once

#include <string>
#include <vector>

#include "support/process.hpp"

namespace korvel::testsupport {

// One step of a dialogue: wait for prompt, then type answer and a line end.
// A secret answer is typed only once the terminal's echo is off, as a person
// types after the password prompt has settled.
struct Exchange {
  std::string prompt;
  std::string answer;
  bool secret = false;
};

// How the run ended and what the terminal showed.
struct TerminalResult {
  // Everything the terminal showed (output and echoed input), "\r\n" as "\n".
  std::string transcript;
  // The exit status; -1 when the child was ended by a signal.
  int status = -1;
  // False when a prompt never appeared or the run did not end in time.
  bool completed = false;
};

// Runs korvel with args in home on a new terminal, going through dialogue in
// order (each prompt is looked for after the previous one). At most 30 s.
TerminalResult RunOnTerminal(const KorvelHome& home, const std::vector<std::string>& args,
                             ProcessOptions options, const std::vector<Exchange>& dialogue);

}  // namespace korvel::testsupport
