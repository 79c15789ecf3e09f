// The Ovento side: REST API and download server.
#include "context.hpp"
#include "httpx.hpp"
#include "util.hpp"

namespace sandbox {

void HandleOventoApi(Context&, const httplib::Request& req, httplib::Response&, const Reader*) {
  throw HttpError(404, "No such endpoint: " + req.method + " " + req.path);
}

void HandleOventoDownload(Context&, const httplib::Request& req, httplib::Response&) {
  throw HttpError(404, "No such file: " + req.path);
}

void HandleOventoSigned(Context&, const httplib::Request&, httplib::Response&) {
  throw HttpError(404, "No such signed address");
}

}  // namespace sandbox
