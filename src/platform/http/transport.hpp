// The connection settings that requests share: trusted roots, time limits
// and a TLS session and DNS cache that many threads use at once.
#pragma once

#include <memory>
#include <optional>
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
  // A transfer that moves fewer than lowSpeedBytes per second over
  // stallSeconds in a row fails: a stalled or trickling server cannot hold a
  // command for hours, while a slow but moving one is left alone.
  long lowSpeedBytes = 1024;
  long stallSeconds = 60;
};

// Replaces the limits of every transport that was given none of its own
// (SetLimits); meant for start-up, before the first request.
void SetDefaultLimits(const Limits& limits);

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

  // Gives this transport its own time limits in place of the default ones;
  // set before the transport is shared between threads.
  void SetLimits(const Limits& limits) { limits_ = limits; }

 private:
  // Applies the trusted roots, limits and shared caches to the requests'
  // libcurl handles (easyhandle.hpp), so that no caller sees libcurl.
  friend struct EasyHandleSetup;

  // The libcurl share handle and its locks.
  struct Share;
  // The parsed certificates that replace the system's roots.
  struct Roots;

  std::optional<Limits> limits_;  // absent: the default limits
  std::unique_ptr<Share> share_;
  std::shared_ptr<Roots> roots_;  // null: the system's roots
};

// The transport of requests that name none.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace korvel::http
