// A record with a user and a password, which the console credential prompt fills.
#pragma once

#include <string>

namespace korvel::cliutils {

// The user and password accessors of a connection-details record.
class Credentials {
 public:
  virtual ~Credentials() = default;
  // The stored password.
  virtual std::string GetPassword() const = 0;
  // The stored user name.
  virtual std::string GetUser() const = 0;
  // Replaces the password.
  virtual void SetPassword(const std::string& password) = 0;
  // Replaces the user name.
  virtual void SetUser(const std::string& user) = 0;
};

}  // namespace korvel::cliutils
