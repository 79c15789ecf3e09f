// The connection settings that requests share: trusted roots, time limits
// and a TLS session and DNS cache that many threads use at once. The roots
// are parsed once per transport, when its first HTTPS request is set up, into
// one certificate store that every connection of every thread then verifies
// against.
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

// Whether requests keep their connections open for the next request to the
// same server (one connection cache per transport, shared by its threads)
// instead of closing each after its answer; meant for start-up, before the
// first request. Off by default.
void SetKeptConnections(bool kept);
// The setting of SetKeptConnections.
bool KeptConnections();

// Connection settings shared by many requests on many threads at once.
class Transport {
 public:
  // The system's trusted roots: the bundle and folder libcurl would load.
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
  // Trusts the system's roots and, beside them, the certificates found in
  // pems.
  static std::shared_ptr<Transport> WithSystemRootsAnd(const std::vector<std::string>& pems);

  // Gives this transport its own time limits in place of the default ones;
  // set before the transport is shared between threads.
  void SetLimits(const Limits& limits) { limits_ = limits; }

 private:
  // Applies the trusted roots, limits and shared caches to the requests'
  // libcurl handles (easyhandle.hpp), so that no caller sees libcurl.
  friend struct EasyHandleSetup;

  // The libcurl share handle and its locks.
  struct Share;
  // The trusted roots and the one store they are parsed into.
  struct Roots;

  explicit Transport(std::unique_ptr<Roots> roots);

  std::optional<Limits> limits_;  // absent: the default limits
  std::unique_ptr<Share> share_;
  std::unique_ptr<Roots> roots_;
};

// Makes transport the one of requests that name none; meant for start-up,
// before the first request.
void SetDefaultTransport(std::shared_ptr<Transport> transport);

// The transport of requests that name none: the one given to
// SetDefaultTransport, else one that trusts the system's roots.
std::shared_ptr<Transport> DefaultTransport();

}  // namespace korvel::http
