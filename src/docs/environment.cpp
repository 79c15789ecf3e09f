#include "docs/environment.hpp"

namespace korvel::docs {

namespace {

constexpr EnvironmentVariable kVariables[] = {
    {"KORVEL_CLI_LOG_LEVEL", "Set to ERROR to silence the [Info:] lines."},
    {"KORVEL_CLI_ERROR_HANDLING",
     "Set to panic to turn the first failure into a fatal fault: a diagnostic on standard error "
     "and exit status 2."},
    {"KORVEL_CLI_OFFER_CONFIG",
     "Set to false to skip the offer to configure a service when no details were ever stored."},
    {"KORVEL_CLI_OVENTO_API_URL",
     "The Ovento REST API address the ov commands use (a \"/\" is added when missing)."},
    {"KORVEL_CLI_OVENTO_DOWNLOAD_URL",
     "The Ovento download server address the ov commands use (a \"/\" is added when missing)."},
    {"KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB",
     "Uploads of files at or above this size, in kilobytes, are first offered to the server by "
     "checksum (default 10240)."},
    {"KORVEL_CLI_CONNECT_TIMEOUT_SECONDS",
     "Seconds allowed for setting up a connection, a whole number above 0 (default 30)."},
    {"KORVEL_CLI_STALL_TIMEOUT_SECONDS",
     "A transfer that moves fewer than 1024 bytes per second over this many seconds fails, a "
     "whole number above 0 (default 60)."},
    {"HOME", "Locates the configuration file and the folder of extra certificates."},
    {"TMPDIR", "Locates the build store and the temporary folder of a run (default /tmp)."},
};

}  // namespace

std::span<const EnvironmentVariable> EnvironmentVariables() { return kVariables; }

}  // namespace korvel::docs
