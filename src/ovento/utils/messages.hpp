// The reason an Ovento error body gives.
#pragma once

#include <string>
#include <string_view>

namespace korvel::ovento::utils {

// An Ovento error body: a JSON object whose "message" member holds the reason.
struct oventoResponse {
  std::string Message;
};

// The text of the body's "message" member (its name matched without regard
// to letter case; an exact "message" wins); the empty text when the body is
// a JSON object without one. A body that is not such an object comes back
// without its closing line ends. Either is made safe and cut as
// cliutils::ServerText does.
std::string ReadOventoMessage(std::string_view body);

}  // namespace korvel::ovento::utils
