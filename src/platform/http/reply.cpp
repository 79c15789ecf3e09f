/*
 * Adapts the libcurl Perform function to the Exchange interface and answers header lookups on a
 * Reply.
 */
#include "platform/http/reply.hpp"

namespace korvel::http {

namespace {

class Curl : public Exchange {
 public:
  Outcome Perform(const Request& request, BodySink& sink, const Transport& transport) override {
    // Qualified, because the bare name would find this member instead of the free function.
    return http::Perform(request, sink, transport);
  }
};

}  // namespace

Exchange& CurlExchange() {
  static Curl curl;
  return curl;
}

std::string Reply::Header(std::string_view name) const {
  const std::string* value = FindHeader(Headers, name);
  return value ? *value : std::string();
}

bool Reply::HasHeader(std::string_view name) const { return FindHeader(Headers, name) != nullptr; }

}  // namespace korvel::http
