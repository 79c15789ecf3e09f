#include "ovento/utils/filelist.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "utils/cliutils/errors.hpp"
#include "utils/strings/strings.hpp"

namespace korvel::ovento::utils {

namespace {

// Reads a file list as a stream of events straight into the paths of its
// entries: nothing else is kept, so reading costs little beyond the text.
class FileListReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<std::string> paths;

  bool null() override { return Scalar(nullptr); }
  bool boolean(bool) override { return Scalar(nullptr); }
  bool number_integer(number_integer_t) override { return Scalar(nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(nullptr); }
  bool string(string_t& value) override { return Scalar(&value); }
  bool binary(binary_t&) override { return Scalar(nullptr); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    if (depth_ != 2) return true;
    member_ = name == "path"                                       ? Member::kExact
              : !loose_ && strings::EqualsIgnoreCase(name, "path") ? Member::kLoose
                                                                   : Member::kOther;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Member { kOther, kExact, kLoose };
  // A member's value: its text, or nothing when it is no text.
  using Value = std::optional<std::string>;

  bool Scalar(string_t* text) {
    if (depth_ < 2) return false;  // the list or an entry is no container
    if (depth_ == 2) Take(text != nullptr ? Value(std::move(*text)) : Value());
    return true;
  }
  bool Open(bool object) {
    if (depth_ == 0 && object) return false;
    if (depth_ == 1 && !object) return false;
    if (depth_ == 2) Take(Value());
    if (depth_ == 1) {
      exact_.reset();
      loose_.reset();
    }
    ++depth_;
    return true;
  }
  bool Close() {
    if (--depth_ != 1) return true;
    std::optional<Value>& path = exact_ ? exact_ : loose_;
    if (!path || !*path) return false;
    paths.push_back(std::move(**path));
    return true;
  }
  void Take(Value value) {
    if (member_ == Member::kExact) {
      exact_ = std::move(value);
    } else if (member_ == Member::kLoose) {
      loose_ = std::move(value);
    }
    member_ = Member::kOther;
  }

  int depth_ = 0;  // 1: in the list, 2: in an entry, deeper: in a member's value
  Member member_ = Member::kOther;
  std::optional<Value> exact_;
  std::optional<Value> loose_;
};

}  // namespace

Result<std::vector<std::string>> ParseFileList(std::string_view body) {
  FileListReader reader;
  if (!nlohmann::json::sax_parse(body, &reader))
    return cliutils::CheckError(Error("The version's file list is not a JSON array of files"));
  return std::move(reader.paths);
}

}  // namespace korvel::ovento::utils
