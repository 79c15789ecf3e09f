// Writes the manual page or a shell completion script of korvel, from the same
// command tree the program runs, into a file. The build runs it; it is not
// installed.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "app/commandtree.hpp"
#include "docs/completion.hpp"
#include "docs/manpage.hpp"

int main(int argc, char** argv) {
  const std::map<std::string, std::function<std::string(const korvel::cli::App&)>> kinds = {
      {"man", korvel::docs::ManPage},
      {"bash", korvel::docs::BashCompletion},
      {"zsh", korvel::docs::ZshCompletion},
      {"fish", korvel::docs::FishCompletion},
  };
  const auto kind = argc == 3 ? kinds.find(argv[1]) : kinds.end();
  if (kind == kinds.end()) {
    std::fprintf(stderr, "usage: korvel-docs man|bash|zsh|fish OUTPUT\n");
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << kind->second(korvel::app::MakeApp());
  out.close();
  if (!out) {
    std::fprintf(stderr, "korvel-docs: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
