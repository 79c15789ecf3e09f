// wl sv-instances add: registering a Stavora instance under a name.
#pragma once

#include <string>

#include "platform/result.hpp"
#include "utils/config/config.hpp"

namespace korvel::wardline::svinstances {

// The Stavora instance to register.
struct StavoraInstanceDetails {
  std::string Url;
  std::string User;
  std::string Password;
};

// Options of add.
struct AddInstanceFlags {
  config::WardlineDetails WardlineDetails;
  std::string Description;
  std::string Location;
  svinstances::StavoraInstanceDetails StavoraInstanceDetails;
};

// The registration body, members in this order and each left out when
// empty: "name", "url" (as given), "username", "password", "location",
// "description"; compact, the values quoted as JSON strings.
std::string EncodeAddInstanceRequest(const std::string& name, const AddInstanceFlags& flags);

// POSTs the registration to "<Wardline URL>api/v1/instances"; 201 and 204
// count as success.
Result<void> AddInstance(const std::string& name, const AddInstanceFlags& flags);

}  // namespace korvel::wardline::svinstances
