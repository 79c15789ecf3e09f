// Driver for the local-file benchmarks.
//   korvel_bench_files digest FILE         prints "<md5> <sha1> <size>"
//   korvel_bench_files list DIR PATTERN    lists DIR recursively and matches
//                                          every path against the wildcard PATTERN
// Timings and peak memory go to stderr.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/regex/regex.hpp"
#include "utils/cliutils/pathpatterns.hpp"
#include "utils/ioutils/fileutils.hpp"

namespace {

// Uses the steady clock, so a change of the system time during a run cannot distort the figure.
double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Linux gives ru_maxrss in KiB. It is a high-water mark for the whole process, so it never falls
// and includes everything done before the call.
long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Digest(const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  auto details = korvel::ioutils::GetFileDetails(path);
  // Taken before the result is checked and printed, so output is not part of the timing.
  double elapsed = Seconds(start);
  if (!details) return 1;
  std::printf("%s %s %lld\n", details->Md5.c_str(), details->Sha1.c_str(),
              static_cast<long long>(details->Size));
  std::fprintf(stderr, "digest: %.3f s, peak RSS %ld KiB\n", elapsed, PeakRssKiB());
  return 0;
}

int List(const std::string& dir, const std::string& pattern) {
  auto start = std::chrono::steady_clock::now();
  auto list = korvel::ioutils::ListFilesRecursive(dir);
  if (!list) return 1;
  double listed = Seconds(start);
  auto re =
      korvel::regex::Regexp::Compile(korvel::cliutils::PrepareLocalPathForUpload(pattern, false));
  if (!re) return 1;
  size_t matched = 0;
  for (const std::string& path : *list) matched += re->Matches(path) ? 1 : 0;
  // Counted from the same start as listed, so it covers listing, compiling the pattern and
  // matching; total minus listed is the cost of the last two.
  double total = Seconds(start);
  std::printf("%zu %zu\n", list->size(), matched);
  std::fprintf(stderr, "list: %zu paths in %.3f s, matched %zu, total %.3f s, peak RSS %ld KiB\n",
               list->size(), listed, matched, total, PeakRssKiB());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // argc counts the program name and the mode too, so digest takes exactly one operand and list
  // two. Any other shape ends in the usage text and status 2, while failed work returns 1.
  if (mode == "digest" && argc == 3) return Digest(argv[2]);
  if (mode == "list" && argc == 4) return List(argv[2], argv[3]);
  std::fprintf(stderr, "usage: %s digest FILE | list DIR PATTERN\n", argv[0]);
  return 2;
}
