// The program entry: fixes the process-wide settings, builds the command tree
// and hands the command line to the parser.
#include <unistd.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "app/commandtree.hpp"
#include "platform/cli/cli.hpp"
#include "platform/fileio/fileio.hpp"
#include "platform/signals/signals.hpp"
#include "utils/cliutils/errors.hpp"
#include "utils/cliutils/logger/logger.hpp"
#include "utils/config/security.hpp"

namespace {

// Writes the fatal diagnostic on stderr and ends the process with status 2.
[[noreturn]] void DieWithDiagnostic(std::string_view kind, std::string_view text) {
  std::string line = "korvel: ";
  line.append(kind).append(": ").append(text).push_back('\n');
  korvel::fileio::WriteAll(STDERR_FILENO, line);
  ::_exit(2);
}

// A fault that escapes a worker thread ends the whole process the same way as one on the
// main thread: the diagnostic, then status 2.
[[noreturn]] void OnTerminate() {
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const korvel::cliutils::PanicFault& fault) {
      DieWithDiagnostic("fatal error", fault.what());
    } catch (const std::exception& e) {
      DieWithDiagnostic("unexpected failure", e.what());
    } catch (...) {
    }
  }
  DieWithDiagnostic("unexpected failure", "terminated");
}

}  // namespace

int main(int argc, char** argv) {
  std::set_terminate(OnTerminate);
  // Before any other thread starts, so that every thread leaves the ending
  // signals to the one that cleans up.
  korvel::signals::HandleEndingSignals();
  // Both settings are read once, before the command line is looked at.
  korvel::logger::Logger();
  korvel::cliutils::IsPanicMode();
  korvel::config::TrustSecurityFolder();

  try {
    korvel::cli::App app = korvel::app::MakeApp();
    app.write = [](std::string_view text) { korvel::logger::Logger().WriteRaw(text); };
    return korvel::cliutils::FinalStatus(
        korvel::cli::Run(app, std::vector<std::string>(argv, argv + argc)));
  } catch (const korvel::cliutils::PanicFault& fault) {
    DieWithDiagnostic("fatal error", fault.what());
  } catch (const std::exception& e) {
    DieWithDiagnostic("unexpected failure", e.what());
  }
}
