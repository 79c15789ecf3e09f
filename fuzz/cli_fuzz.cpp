// Feeds arbitrary argument vectors to the command-line parser. The input is
// split at NUL bytes into words; the tree has levels, aliases, value options
// with and without defaults, and switches. Besides crashes and hangs it checks
// that the parser reports only 0 or 1, and that the positional arguments an
// action sees are words of the command line.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cli/cli.hpp"

namespace {

using korvel::cli::App;
using korvel::cli::BoolFlag;
using korvel::cli::Command;
using korvel::cli::Context;
using korvel::cli::StringFlag;

const std::vector<std::string>* currentWords = nullptr;

void CheckContext(const Context& context) {
  if (context.NArg() > currentWords->size()) __builtin_trap();
  for (const std::string& arg : context.Args()) {
    if (std::find(currentWords->begin(), currentWords->end(), arg) == currentWords->end()) {
      __builtin_trap();
    }
  }
  // Reading any name is safe; unset switches are false.
  for (const char* name : {"url", "props", "flat", "quiet", "", "h", "help"}) {
    (void)context.String(name);
    if (!context.IsSet(name) && context.Bool(name)) __builtin_trap();
  }
  (void)context.Arg(context.NArg());
}

App MakeApp() {
  Command up{"upload",
             {"u"},
             "Upload files",
             {StringFlag{"url", "Server address", ""}, StringFlag{"props", "Properties", "a=b"},
              BoolFlag{"flat", "Flatten"}, BoolFlag{"quiet", "No questions"}},
             CheckContext,
             {}};
  Command del{"delete",       {"del", "d"},
              "Delete files", {BoolFlag{"quiet", "No questions"}},
              CheckContext,   {}};
  Command deep{"deep", {}, "", {}, CheckContext, {}};
  Command group{"group", {"g"}, "A group", {StringFlag{"url", "", ""}}, nullptr, {deep}};
  Command withAction{"both", {}, "Action and commands", {}, CheckContext, {deep}};
  Command sv{"sv", {}, "First namespace", {}, nullptr, {up, del, group, withAction}};
  Command empty{"ov", {}, "Empty namespace", {}, nullptr, {}};
  return App{"korvel", "See the docs.", "1.5.0", {sv, empty}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Help screens and usage errors go to stdout; keep them out of the fuzzer's log.
  int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const App app = MakeApp();
  std::vector<std::string> argv{"korvel"};
  std::string word;
  for (size_t i = 0; i < size && argv.size() < 64; ++i) {
    if (data[i] == 0) {
      argv.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (!word.empty() && argv.size() < 64) argv.push_back(word);
  currentWords = &argv;
  int status = korvel::cli::Run(app, argv);
  if (status != 0 && status != 1) __builtin_trap();
  return 0;
}
