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
// as it stands, cut after kMaxShownBodyBytes with a note of its full size.
std::string ReadOventoMessage(std::string_view body);

// The most of a body that is not an error object ReadOventoMessage shows.
inline constexpr size_t kMaxShownBodyBytes = 4096;

}  // namespace korvel::ovento::utils
