// Fetching one file of an Ovento repository from the download server: the
// skip test by SHA-1, then the file whole, or in ranges from the address the
// server redirects a large file to.
#pragma once

#include <string>

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::ovento::utils {

// Where a downloaded file goes: a folder (empty for the current one) and a
// file name.
struct LocalFile {
  std::string Dir;
  std::string Name;
};

// The default place of a repository file: its path below the current folder,
// or its name alone when flat.
LocalFile DefaultLocalFile(const std::string& repoPath, bool flat);

// Downloads the file to local unless a file there has the server's SHA-1.
// Every line logged starts with logMsgPrefix. Failures are reported.
Result<void> DownloadOventoFile(const config::OventoDetails& account, const PathDetails& file,
                                const DownloadFlags& flags, const std::string& logMsgPrefix,
                                const LocalFile& local);

}  // namespace korvel::ovento::utils
