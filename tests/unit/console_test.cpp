/*
 * Checks the console questions by putting prepared text on standard input and capturing what is
 * printed. One ScopedStdin serves several reads in a row where a test must show what an earlier
 * read left behind. ScanFromConsole prompts on stderr and reports errors on stdout, so its tests
 * look at both streams apart. Password reading needs a terminal: a pseudo-terminal stands in for
 * one, with the test typing on its master side, and a pipe serves for the case that must fail.
 */
#include "utils/cliutils/console.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <optional>
#include <thread>

#include "platform/term/term.hpp"
#include "support/scoped.hpp"
#include "utils/config/config.hpp"

namespace korvel::cliutils {
namespace {

using testsupport::ScopedStdin;

TEST(ScanFromConsole, FirstWordOrDefaultAndThePromptOnStderr) {
  struct Case {
    std::string input, defaultValue, want, prompt;
  };
  // An empty default drops the brackets from the prompt, "Url: " against "Url [abc]: ". Blanks
  // before the word are skipped, so "\tlast" gives "last".
  const Case cases[] = {
      {"\n", "abc", "abc", "Url [abc]: "},
      {"  xyz\n", "abc", "xyz", "Url [abc]: "},
      {"one two\n", "", "one", "Url: "},
      // The input ends before a line end: the prompt's line is ended.
      {"", "abc", "abc", "Url [abc]: \n"},
      {"\tlast", "", "last", "Url: \n"},
  };
  for (const Case& c : cases) {
    // Fresh input for each case, so whatever one case leaves unread cannot reach the next.
    ScopedStdin in(c.input);
    std::string target;
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(ScanFromConsole("Url", target, c.defaultValue));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.prompt);
    EXPECT_EQ(target, c.want) << "'" << c.input << "'";
  }
}

// An input without line ends (a device of zeros) must not be read without end.
TEST(ScanFromConsole, LineLongerThanTheCapIsNoValueAndLeavesTheRestUnread) {
  // The first line holds exactly the cap and must pass; the second is one byte over it, with
  // "rest" right behind to show where reading stopped.
  ScopedStdin in(std::string(kMaxAnswerBytes, 'a') + "\n" + std::string(kMaxAnswerBytes + 1, 'b') +
                 "rest\n");
  std::string target;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(ScanFromConsole("Url", target, ""));
  EXPECT_EQ(target, std::string(kMaxAnswerBytes, 'a'));
  // The preset value shows that a refused answer leaves the target alone and does not bring in the
  // default either.
  std::string second = "kept";
  // The line end before "Url" belongs to the prompt only: the error below names the question
  // without it.
  EXPECT_FALSE(ScanFromConsole("\nUrl", second, "default"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(::testing::internal::GetCapturedStdout(),
              ::testing::HasSubstr("[Error:] The answer to \"Url\" is longer than 4096 bytes"));
  EXPECT_EQ(second, "kept");
  // Reading stopped at the first byte beyond the cap.
  char next[2] = {};
  // Read straight from the descriptor. All cap + 1 bytes of 'b' are gone, so the next is the 'r'
  // of "rest"; a reader that buffered ahead would have taken it.
  EXPECT_EQ(::read(STDIN_FILENO, next, 1), 1);
  EXPECT_EQ(next[0], 'r');
}

TEST(AskToConfirm, EndOfInputBeforeAnyAnswerFailsEveryOtherAnswerDecides) {
  struct Case {
    std::string input;
    std::optional<bool> want;  // nullopt: no answer, a failure
  };
  // An empty line is an answer and means no, while input that ends at once is an error. An answer
  // over the cap also counts as no, though it consists of 'y' alone.
  const Case cases[] = {
      {"y\n", true},
      {"yes", true},
      {"\n", false},
      {"n\n", false},
      {"maybe\n", false},
      {"", std::nullopt},
      {std::string(kMaxAnswerBytes + 1, 'y'), false},
  };
  for (const Case& c : cases) {
    // Cut to ten characters, or the last case would put its kMaxAnswerBytes + 1 characters into
    // every failure message.
    SCOPED_TRACE(c.input.substr(0, 10));
    ScopedStdin in(c.input);
    ::testing::internal::CaptureStdout();
    Result<bool> answer = AskToConfirm("Delete? (y/n): ");
    std::string out = ::testing::internal::GetCapturedStdout();
    // ASSERT, because the lines below read the value or rely on the error having been printed.
    ASSERT_EQ(answer.has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(*answer, *c.want);
      continue;
    }
    // The question's line is ended before the reason.
    EXPECT_THAT(out, ::testing::StartsWith("Delete? (y/n): \n[Error:] "));
    EXPECT_THAT(out, ::testing::HasSubstr("--quiet=true"));
  }
}

TEST(ReadWordFromStdin, TakesOneLineAtATimeAndLeavesTheRest) {
  // The rest of "yes please" goes with its line, and "last" counts without a line end. The empty
  // third line and the end of input both give "", so the result alone cannot tell them apart.
  ScopedStdin in("yes please\n  n\n\nlast");
  EXPECT_EQ(ReadWordFromStdin(), "yes");
  EXPECT_EQ(ReadWordFromStdin(), "n");
  EXPECT_EQ(ReadWordFromStdin(), "");
  EXPECT_EQ(ReadWordFromStdin(), "last");
  EXPECT_EQ(ReadWordFromStdin(), "");
}

TEST(ConfirmAnswer, OnlyYAndYesInAnyCase) {
  for (const char* yes : {"y", "Y", "yes", "YES", "yEs"}) EXPECT_TRUE(ConfirmAnswer(yes)) << yes;
  for (const char* no : {"n", "no", "", "yes please", "ye", "yess", " y"}) {
    EXPECT_FALSE(ConfirmAnswer(no)) << no;
  }
  // The text refused above is accepted here, since AskYesNo judges the first word of the line.
  ScopedStdin in("yes please\n");
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(AskYesNo("Configure now? (y/n): "));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Configure now? (y/n): ");
}

// A pseudo-terminal: the test types on the master side, the code reads the slave.
struct Pty {
  // -1 is no open descriptor, so the closes in the destructor do no harm if openpty failed.
  int master = -1, slave = -1;
  // A constructor cannot use ASSERT; after a failure here the test goes on and stops at its first
  // tcgetattr.
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // What the terminal echoed back so far (waits at most a moment).
  std::string Echoed() const {
    std::string out;
    pollfd p{master, POLLIN, 0};
    // The 100 ms start afresh after each chunk, so reading ends at the first pause of that length.
    while (::poll(&p, 1, 100) > 0) {
      char buffer[256];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      // After a hang-up poll keeps reporting the descriptor as ready; without this the loop would
      // not end.
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST(ReadPassword, NoEchoLineEndRemovedSettingsRestored) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  // If echo were off from the start, the typist would not wait and the echo check would prove
  // nothing.
  ASSERT_TRUE(before.c_lflag & ECHO);
  // Typed from a second thread once echo is off, as a person would after the prompt.
  std::thread typist([&] {
    // Waits about a second at most (200 times 5 ms), then types anyway: if echo never goes off,
    // the check below fails instead of the test hanging.
    for (int i = 0; i < 200; ++i) {
      termios now{};
      ::tcgetattr(pty.slave, &now);
      if (!(now.c_lflag & ECHO)) break;
      ::usleep(5000);
    }
    // Seven bytes of password, with a blank that must survive, and two of line end.
    ASSERT_EQ(::write(pty.master, "s3cr et\r\n", 9), 9);
  });
  auto password = term::ReadPassword(pty.slave);
  // Joined before the next ASSERT: a return with the thread still joinable would end the whole
  // program.
  typist.join();
  ASSERT_TRUE(password.has_value()) << password.error().message;
  EXPECT_EQ(*password, "s3cr et");
  EXPECT_EQ(pty.Echoed().find("s3cr"), std::string::npos);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
}

TEST(ReadPassword, NotATerminalFails) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto password = term::ReadPassword(fds[0]);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_FALSE(password.has_value());
  EXPECT_NE(password.error().message.find("terminal"), std::string::npos);
  EXPECT_FALSE(term::IsTerminal(fds[0]));
}

TEST(ReadCredentialsFromConsole, UserPromptedWithSavedDefaultPasswordNeedsATerminal) {
  config::StavoraDetails saved;
  saved.User = "saved-user";
  saved.Password = "saved-pw";
  {
    // Both given: nothing is asked.
    config::StavoraDetails details;
    details.User = "u";
    details.Password = "p";
    ScopedStdin in("ignored\n");
    EXPECT_TRUE(ReadCredentialsFromConsole(details, saved).has_value());
    // The line is still there, which proves that nothing was read.
    EXPECT_EQ(ReadWordFromStdin(), "ignored");
  }
  // User read from the console (empty line: the saved user); the password
  // cannot be read from a pipe, which is reported.
  config::StavoraDetails details;
  ScopedStdin in("\n");
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  auto result = ReadCredentialsFromConsole(details, saved);
  std::string out = ::testing::internal::GetCapturedStdout();
  // The password prompt is printed although reading the password then fails.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "User [saved-user]: Password: ");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(out, "[Error:] " + result.error().message + "\n");
  // The user is already filled in when the password fails, and the saved password does not
  // silently take its place.
  EXPECT_EQ(details.User, "saved-user");
  EXPECT_EQ(details.Password, "");
}

}  // namespace
}  // namespace korvel::cliutils
