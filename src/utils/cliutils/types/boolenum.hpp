// A boolean that may still be undecided: hold it in std::optional<BoolEnum>;
// an empty optional means "not known yet".
#pragma once

namespace korvel::cliutils {

struct BoolEnum {
  // 1 means true, 0 false.
  int boolean = 0;
  void SetValue(bool value) { boolean = value ? 1 : 0; }
  bool GetValue() const { return boolean == 1; }
};

}  // namespace korvel::cliutils
