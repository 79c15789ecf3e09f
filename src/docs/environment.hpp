// The environment variables the program reads, with what each one does: the
// one list the manual page is written from. A variable the code starts to read
// is added here.
#pragma once

#include <span>
#include <string_view>

namespace korvel::docs {

struct EnvironmentVariable {
  std::string_view name;
  std::string_view text;
};

// Every variable, in the order the manual page lists them.
std::span<const EnvironmentVariable> EnvironmentVariables();

}  // namespace korvel::docs
