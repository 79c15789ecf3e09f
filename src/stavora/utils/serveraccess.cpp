#include "stavora/utils/serveraccess.hpp"

#include "utils/cliutils/errors.hpp"
#include "utils/ioutils/transfers.hpp"

namespace korvel::stavora::utils {

Result<ioutils::HttpResponse> UploadFile(const std::string& localPath, const std::string& url,
                                         const config::StavoraDetails& details,
                                         const std::optional<ioutils::FileDetails>& fileDetails,
                                         const ioutils::HttpClientDetails& clientDetails) {
  ioutils::FileDetails checksums;
  if (fileDetails) {
    checksums = *fileDetails;
  } else {
    Result<ioutils::FileDetails> computed = ioutils::GetFileDetails(localPath);
    if (!computed) return computed.error();
    checksums = std::move(*computed);
  }
  std::map<std::string, std::string> headers = {{"X-Checksum-Sha1", checksums.Sha1},
                                                {"X-Checksum-Md5", checksums.Md5}};
  headers = AddAuthHeaders(std::move(headers), details);
  ioutils::HttpClientDetails client = clientDetails.Clone();
  for (auto& [name, value] : headers) client.Headers[name] = value;
  return ioutils::UploadFile(localPath, url, client);
}

}  // namespace korvel::stavora::utils
