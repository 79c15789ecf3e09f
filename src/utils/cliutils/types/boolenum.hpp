// A boolean that may still be undecided: hold it in std::optional<BoolEnum>;
// an empty optional means "not known yet".
#pragma once

namespace korvel::cliutils {

// A decided boolean stored as an integer.
struct BoolEnum {
  // 1 means true, 0 false.
  int boolean = 0;
  // Stores 1 for true, 0 for false.
  void SetValue(bool value) { boolean = value ? 1 : 0; }
  // True exactly when the stored integer is 1.
  bool GetValue() const { return boolean == 1; }
};

}  // namespace korvel::cliutils
