// Option and argument checks that the commands of every service share. A
// wrong value ends the process with its message (status 1); these run in the
// actions, before any operation starts.
#pragma once

#include <cstdint>
#include <string>

#include "platform/cli/cli.hpp"

namespace korvel::service {

// message followed by "You can read the documentation at " and the address.
std::string WithHint(const std::string& message);

// --threads: 3 when empty, else a whole number of at least 1.
int64_t getThreadsCount(const cli::Context& c);
// --split-count: 3 when empty, else a whole number from 0 to 15.
int64_t getSplitCount(const cli::Context& c);
// --min-split: 5120 when empty, else any whole number.
int64_t getMinSplit(const cli::Context& c);

// --deb: empty, or distribution/component/architecture.
std::string getDebFlag(const cli::Context& c);

// Ends the process with "Wrong number of arguments. " and the hint unless
// there are from minArgs to maxArgs positional arguments.
void validateArgumentCount(const cli::Context& c, size_t minArgs, size_t maxArgs);

// The argument checks of the commands that also take a --spec file: no
// arguments beside --spec, and one of the accepted counts (0 only with --spec).
void validateFileCommandArguments(const cli::Context& c, size_t minArgs, size_t maxArgs);

}  // namespace korvel::service
