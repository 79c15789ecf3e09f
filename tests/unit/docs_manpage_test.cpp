// The manual page keeps texts of the command tree as text, whatever roff
// would otherwise make of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "docs/manpage.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace korvel::docs {
namespace {

using testing::HasSubstr;

// To roff, a line that begins with "." or "'" is a request and a backslash starts an escape. Groff
// runs twice: once for its warnings, once for the text a reader would see.
TEST(ManPageText, RoffControlCharactersInTheTreeStayText) {
  auto noop = [](const cli::Context&) {};
  const std::vector<std::string> usages = {".so /etc/passwd", "'br not a request",
                                           "a back\\slash and \\fBno bold",
                                           "two\n.lines, the second a request"};
  // The first text becomes the command's description, the others the flags opt1 to opt3, so both
  // places are covered.
  cli::Command leaf{"run-it", {"r"}, usages[0], {}, noop, {}};
  for (size_t i = 1; i < usages.size(); ++i) {
    leaf.flags.push_back(cli::StringFlag{"opt" + std::to_string(i), usages[i], ""});
  }
  cli::Command ns{"ns", {}, "", {}, nullptr, {leaf}};
  cli::Command empty{"empty", {}, "Nothing yet", {}, nullptr, {}};
  const cli::App app{"app", "See the docs.", "9.9.9", {ns, empty}};

  testsupport::TempDir dir;
  const auto page = dir.WriteFile("app.1", ManPage(app));
  // -z drops the page and -ww turns on all warnings, so anything on stderr is a complaint.
  testsupport::ProcessResult lint =
      testsupport::RunProcess("/usr/bin/groff", {"-man", "-ww", "-z", page.string()});
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.err, "");

  // Very long lines and no hyphenation, since a text broken across lines would escape the
  // substring search.
  testsupport::ProcessResult text = testsupport::RunProcess(
      "/usr/bin/groff", {"-man", "-Tascii", "-P-cbou", "-rLL=5000n", "-rHY=0", page.string()});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("app ns run-it (alias r)"));
  EXPECT_THAT(text.out, HasSubstr("--opt1=value"));
  // The last text is looked for from its second line on, where the leading dot stands.
  for (const char* shown : {".so /etc/passwd", "'br not a request", "a back\\slash and \\fBno bold",
                            ".lines, the second a request"}) {
    EXPECT_THAT(text.out, HasSubstr(shown));
  }
  EXPECT_THAT(text.out, HasSubstr("This build holds no commands in this namespace."));
}

}  // namespace
}  // namespace korvel::docs
