// The connection settings that requests share: trusted roots, time limits
// and a TLS session and DNS cache that many threads use at once.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace korvel::http {

// Initialises libcurl once per process; safe to call from any thread.
void GlobalInit();

// Time limits of every request made through a transport.
struct Limits {
  // Seconds to set up the TCP (and TLS) connection.
  long connectTimeoutSeconds = 30;
  // A transfer that moves fewer than lowSpeedBytes per second for
  // stallSeconds in a row fails: a stalled server cannot hang a command,
  // while a slow but moving one (or one busy before it answers) is left alone.
  long lowSpeedBytes = 1;
  long stallSeconds = 300;
};

// Connection settings shared by many requests on many threads at once.
class Transport {
 public:
  // The system's trusted roots.
  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Trusts exactly the certificates found in pems (each text may hold several
  // PEM certificates), not the system's roots; none at all trusts nothing.
  static Result<std::shared_ptr<Transport>> FromPemCertificates(
      const std::vector<std::string>& pems);
  // Trusts exactly the PEM certificates of the file at path.
  static Result<std::shared_ptr<Transport>> FromCaFile(const std::string& path);

  // Replaces the time limits; set before the transport is shared between threads.
  void SetLimits(const Limits& limits) { limits_ = limits; }

  // Applies the trusted roots, limits and shared caches to an easy handle.
  void Configure(CURL* easy) const;

 private:
  // The libcurl share handle and its locks.
  struct Share;
  // The parsed certificates that replace the system's roots.
  struct Roots;

  Limits limits_;
  std::unique_ptr<Share> share_;
  std::shared_ptr<Roots> roots_;  // null: the system's roots
};

// The transport of requests that name none.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace korvel::http
