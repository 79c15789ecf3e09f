// sv upload: collect local files by pattern, compute their targets, and send
// them with worker threads (checksum deploy first for large files).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.hpp"
#include "stavora/commands/flags.hpp"
#include "stavora/utils/buildinfo.hpp"
#include "stavora/utils/spec.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace korvel::stavora::commands {

// One file to upload and the properties of the entry it came from.
struct UploadData {
  cliutils::Artifact Artifact;
  std::string Props;
};

// How many files were uploaded and how many failed.
struct UploadCounts {
  int64_t Uploaded = 0;
  int64_t Failed = 0;
};

// Uploads every file of every entry. A fatal failure gives the error; files
// the server refused are counted as failed.
Result<UploadCounts> Upload(const utils::SpecFiles& spec, UploadFlags flags);

// The upload items of all entries, in entry order then listing order.
Result<std::vector<UploadData>> buildUploadData(const utils::SpecFiles& spec,
                                                const UploadFlags& flags);

// The local files of one entry with their targets.
Result<std::vector<cliutils::Artifact>> getFilesToUpload(const utils::Files& entry);

// The entry's properties with build.name, build.number and build.timestamp added.
std::string addBuildProps(const std::string& props, const UploadFlags& flags);

// The checksum-deploy threshold in bytes from KORVEL_CLI_MIN_CHECKSUM_DEPLOY_SIZE_KB
// (10240 when unset or empty, else the value times 1000).
Result<int64_t> getMinChecksumDeploySize();

// ";deb.distribution=<d>;deb.component=<c>;deb.architecture=<a>".
std::string getDebianMatrixParams(const std::string& deb);

// The build record entry of an uploaded file: the name at the end of the
// target address without matrix parameters, and its checksums.
utils::ArtifactBuildInfo createBuildArtifactItem(const std::string& targetUrl,
                                                 const ioutils::FileDetails& file);

}  // namespace korvel::stavora::commands
