// ov download-file and download-ver: one file of a repository, or every file
// of a version with worker threads, each skipped when a local copy has the
// server's SHA-1.
#pragma once

#include <string>
#include <string_view>

#include "ovento/utils/coordinates.hpp"
#include "ovento/utils/filedownload.hpp"
#include "ovento/utils/flags.hpp"
#include "platform/result.hpp"

namespace korvel::ovento::commands {

// Exactly "subject/repository/package/version"; other forms fail (reported)
// with "Argument format should be subject/repository/package/version. Got
// <argument>".
Result<utils::VersionDetails> CreateVersionDetailsForDownloadVersion(std::string_view argument);

// Where download-file puts the file at repoPath: by the default layout when
// path is empty; inside path when it ends with "/" or names an existing
// folder; at path itself otherwise.
utils::LocalFile LocalFileForDownload(const std::string& repoPath, const std::string& path,
                                      bool flat);

// Downloads one file; path is the optional local path (see
// LocalFileForDownload).
Result<void> DownloadFile(const utils::PathDetails& details, const std::string& path,
                          utils::DownloadFlags flags);

// Downloads every file the version lists, each under its repository path
// (or its name when flat). Every file is tried; the first failure is
// returned when any file failed. A listed path that could lead outside the
// current folder, or a second file bound for a local path already taken, is
// refused without writing anything for it.
Result<void> DownloadVersion(const utils::VersionDetails& details, utils::DownloadFlags flags);

}  // namespace korvel::ovento::commands
