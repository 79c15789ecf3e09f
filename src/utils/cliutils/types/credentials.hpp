// A record with a user and a password, which the console credential prompt fills.
#pragma once

#include <string>

namespace korvel::cliutils {

class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual std::string GetPassword() const = 0;
  virtual std::string GetUser() const = 0;
  virtual void SetPassword(const std::string& password) = 0;
  virtual void SetUser(const std::string& user) = 0;
};

}  // namespace korvel::cliutils
