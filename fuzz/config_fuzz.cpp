// Feeds arbitrary bytes to the configuration decoder, and as the file
// ~/.korvel/korvel-cli.conf (HOME is a temporary folder) to the readers of
// its three sections. Besides crashes and hangs it checks that a decoded
// configuration encodes to text that decodes and encodes to the same text,
// and that the file readers accept exactly what the decoder accepts.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.hpp"
#include "utils/config/config.hpp"

namespace {

using korvel::fuzz::Check;
using namespace korvel;

std::string confFile;

void RemoveHome() {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(confFile).parent_path().parent_path(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The readers report a malformed file on stdout; keep that out of the log.
  int devNull = ::open("/dev/null", O_WRONLY);
  if (devNull >= 0) ::dup2(devNull, STDOUT_FILENO);
  std::string home =
      (std::filesystem::temp_directory_path() / "korvel-config-fuzz.XXXXXX").string();
  Check(::mkdtemp(home.data()) != nullptr);
  Check(::setenv("HOME", home.c_str(), 1) == 0);
  std::filesystem::create_directories(home + "/.korvel");
  confFile = home + "/.korvel/korvel-cli.conf";
  std::atexit(RemoveHome);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  Result<config::Config> decoded = config::DecodeConfig(input);
  if (decoded) {
    const std::string encoded = config::EncodeConfig(*decoded);
    Result<config::Config> again = config::DecodeConfig(encoded);
    Check(again.has_value());
    Check(config::EncodeConfig(*again) == encoded);
  } else {
    Check(!decoded.error().message.empty());
  }

  {
    std::ofstream out(confFile, std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
    Check(out.good());
  }
  std::filesystem::permissions(
      confFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Check(config::ReadStavoraConf().has_value() == decoded.has_value());
  Check(config::ReadOventoConf().has_value() == decoded.has_value());
  Check(config::ReadWardlineConf().has_value() == decoded.has_value());
  return 0;
}
