/*
 * Holds the documented environment variables as constant data and hands them out as a read-only
 * view. The manual page walks that view from front to back and writes one entry per element, so
 * the order of the rows is the order on the page. Nothing here reads the environment: editing a
 * row changes the documentation and not the behaviour. The defaults, units and ranges quoted in
 * the texts therefore have to be kept equal, by hand, to those in the code that reads each
 * variable.
 */
#include "docs/environment.hpp"

namespace korvel::docs {

namespace {

// Both members of a row are string views over literals, so the table needs no construction at run
// time and its characters live as long as the program. Adjacent literals are joined without a
// separator, which is why a fragment that goes on ends in its own space, as "progress lines and
// questions on " does before "standard error". The texts are plain and not roff: the page writer
// escapes them, so an escape typed here would be printed literally.
constexpr EnvironmentVariable kVariables[] = {
    {"KORVEL_CLI_LOG_LEVEL", "Set to ERROR to silence the [Info:] lines."},
    {"KORVEL_CLI_LOG_TO_STDERR",
     "Set to true to write the [Info:] and [Error:] lines, progress lines and questions on "
     "standard error, so that standard output holds only results."},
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
     "Seconds allowed for setting up a connection, a whole number from 1 to 86400 (default 30)."},
    {"KORVEL_CLI_STALL_TIMEOUT_SECONDS",
     "A transfer that moves fewer than 1024 bytes per second over this many seconds fails, a "
     "whole number from 1 to 86400 (default 60)."},
    {"KORVEL_CLI_VERIFY_DOWNLOADS",
     "Set to true to check every downloaded file against the server's SHA-1 (its MD5 when it gives "
     "no SHA-1); a file that differs fails and the local file is left as it was."},
    {"KORVEL_CLI_KEEP_ALIVE",
     "Set to true to keep connections open for the next requests of the run (with their TLS "
     "sessions) instead of sending \"Connection: close\" and opening one per request; sv "
     "download then sends its queries while the ping is answered."},
    {"KORVEL_CLI_RETRIES",
     "How many times a failed request is sent again, a whole number from 0 to 100 (default 0): "
     "GET, HEAD, DELETE, an artifact's upload and the search, after no connection, a broken "
     "connection, a time limit or the statuses 408, 429, 500, 502, 503 and 504. A download cut "
     "short goes on from its last byte where the server serves ranges."},
    {"KORVEL_CLI_RETRY_WAIT_MS",
     "Milliseconds before the first retry (default 1000); each next wait doubles, up to 30 s, "
     "less a random part. A Retry-After answer is waited for instead, up to 60 s."},
    {"KORVEL_CLI_RESUME",
     "Set to true to keep what a download, whole or in ranges, fetched when it fails or is "
     "interrupted (a hidden file and record beside the destination; a whole download only where "
     "the server serves ranges), and to fetch only the missing bytes the next time, when the "
     "server gives the same size and SHA-1, or without a SHA-1 the same strong ETag or "
     "Last-Modified date (sent as If-Range: a changed file comes whole). Anything else left "
     "beside the destination is removed."},
    {"KORVEL_CLI_STAVORA_URL", "The Stavora address, when no --url option is given."},
    {"KORVEL_CLI_STAVORA_USER",
     "The Stavora user. The credential variables come after the options and before the stored "
     "details, and only when the options give no complete login; they are never printed."},
    {"KORVEL_CLI_STAVORA_PASSWORD", "The Stavora password (sv config encrypts it as an option's)."},
    {"KORVEL_CLI_STAVORA_API_KEY", "The Stavora API key."},
    {"KORVEL_CLI_OVENTO_USER", "The Ovento user, when no --user option is given."},
    {"KORVEL_CLI_OVENTO_KEY", "The Ovento API key, when no --key option is given."},
    {"KORVEL_CLI_WARDLINE_URL", "The Wardline address, when no --url option is given."},
    {"KORVEL_CLI_WARDLINE_USER", "The Wardline user, when no --user option is given."},
    {"KORVEL_CLI_WARDLINE_PASSWORD", "The Wardline password, when no --password option is given."},
    {"KORVEL_CLI_WARDLINE_SV_PASSWORD",
     "The Stavora admin password that wl sv-instances add registers, when no --sv-password "
     "option is given; without either, it is asked for without echo on a terminal."},
    {"CI", "When set, no status line is drawn on standard error."},
    {"HOME", "Locates the configuration file and the folder of extra certificates."},
    {"TMPDIR", "Locates the build store and the temporary folder of a run (default /tmp)."},
};

}  // namespace

// The span takes its length from the array, so a new row is counted without further change. It
// points into static storage: callers may keep the span, or the views inside it, for the whole run
// and have nothing to free.
std::span<const EnvironmentVariable> EnvironmentVariables() { return kVariables; }

}  // namespace korvel::docs
