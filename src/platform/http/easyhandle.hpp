// What the http module does to each libcurl easy handle on behalf of a
// Transport. Only the module's own sources include this header, so that
// libcurl stays out of every caller's includes.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/http/transport.hpp"

namespace korvel::http {

struct EasyHandleSetup {
  // Applies transport's trusted roots, limits and shared caches to easy,
  // which is to fetch url.
  static void Apply(const Transport& transport, CURL* easy, const std::string& url);
};

}  // namespace korvel::http
