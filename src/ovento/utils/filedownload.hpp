// Fetching one file of an Ovento repository from the download server: the
// skip test by SHA-1, then the file whole, or in ranges from the address the
// server redirects a large file to.
#pragma once

#include <string>

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/result.hpp"
#include "utils/cliutils/progress.hpp"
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

// The local path of local, as its lines name it.
std::string LocalPath(const LocalFile& local);

// What became of a file that did not fail.
enum class Fetched { kDownloaded, kSkipped };

// Downloads the file to local unless a file there has the server's SHA-1.
// Every line logged starts with logMsgPrefix. When the file is the whole job
// of progress (not null), the size the server announces becomes its total.
// Failures are reported.
Result<Fetched> DownloadOventoFile(const config::OventoDetails& account, const PathDetails& file,
                                   const DownloadFlags& flags, const std::string& logMsgPrefix,
                                   const LocalFile& local,
                                   cliutils::ProgressJob* progress = nullptr);

}  // namespace korvel::ovento::utils
