// Drives the transfer functions for bench/transfer.sh:
//   korvel_bench_transfer download URL OUTPUT
//   korvel_bench_transfer split URL OUTPUT SIZE RANGES
//   korvel_bench_transfer upload FILE URL
// Exits 0 when the transfer succeeded (and, for downloads, the status was 2xx).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transport/transfers.hpp"

namespace {

// {folder, name} of a path; the folder is empty for a bare name.
std::pair<std::string, std::string> Split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

int Usage() {
  std::fprintf(stderr,
               "usage: korvel_bench_transfer download URL OUTPUT\n"
               "       korvel_bench_transfer split URL OUTPUT SIZE RANGES\n"
               "       korvel_bench_transfer upload FILE URL\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace korvel::transport;
  if (argc < 2) return Usage();
  std::string mode = argv[1];
  korvel::http::ClientDetails details;
  if (mode == "download" && argc == 4) {
    auto [folder, name] = Split(argv[3]);
    auto done = DownloadFile({.Url = argv[2], .LocalDir = folder, .FileName = name}, details);
    if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return done && done->Answer.StatusCode / 100 == 2 ? 0 : 1;
  }
  if (mode == "split" && argc == 6) {
    auto [folder, name] = Split(argv[3]);
    const korvel::http::DownloadItem file{.Url = argv[2],
                                          .LocalDir = folder,
                                          .FileName = name,
                                          .Size = std::strtoll(argv[4], nullptr, 10),
                                          .SplitCount = std::atoi(argv[5])};
    auto done = DownloadFileConcurrently(file, "", details);
    if (!done) std::fprintf(stderr, "%s\n", done.error().message.c_str());
    return done ? 0 : 1;
  }
  if (mode == "upload" && argc == 4) {
    korvel::Result<korvel::http::Reply> response = UploadFile(argv[2], argv[3], details);
    if (!response) {
      std::fprintf(stderr, "%s\n", response.error().message.c_str());
      return 1;
    }
    return response->StatusCode / 100 == 2 ? 0 : 1;
  }
  return Usage();
}
