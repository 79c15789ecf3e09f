// Reading query answers: a stream of JSON events turned straight into items,
// fed either from memory or, while the answer arrives, from a bounded queue
// of the pieces the HTTP library hands over.
#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <system_error>

#include "stavora/utils/uql.hpp"
#include "utils/cliutils/text.hpp"
#include "utils/strings/strings.hpp"
#include "utils/workers/piecequeue.hpp"

namespace korvel::stavora::utils {

// A stream buffer that knows how many bytes the parser has taken from it,
// so that a failure can say where the answer went wrong.
class CountingBuffer : public std::streambuf {
 public:
  size_t Consumed() const { return before_ + static_cast<size_t>(gptr() - eback()); }

 protected:
  size_t before_ = 0;  // bytes of the pieces already used up
};

// The pieces of an answer on their way from the transfer to the reader.
class AnswerQueue : public CountingBuffer {
 public:
  // Queues a copy of the piece, waiting while 4 MiB wait already. False
  // once the reader has stopped.
  bool Push(const char* data, size_t size) { return pieces_.Push(std::string_view(data, size)); }

  // No more pieces come: the reader sees the end of the input after the
  // ones queued.
  void End() { pieces_.End(); }

  // The reader is done: queued pieces are dropped and Push refuses more.
  void Stop() { pieces_.Stop(); }

 protected:
  int_type underflow() override {
    before_ += current_.size();
    current_.clear();
    setg(nullptr, nullptr, nullptr);
    if (!pieces_.Pop(current_)) return traits_type::eof();
    setg(current_.data(), current_.data(), current_.data() + current_.size());
    return traits_type::to_int_type(current_.front());
  }

 private:
  workers::PieceQueue pieces_{size_t{4} << 20};
  std::string current_;  // the piece being read
};

namespace {

// How much of the answer's own text a message quotes.
constexpr size_t kExcerpt = 40;

// A whole answer in memory.
class TextBuffer : public CountingBuffer {
 public:
  explicit TextBuffer(std::string_view text) {
    // Only read through the get area; nothing is written to it.
    char* start = const_cast<char*>(text.data());
    setg(start, start, start + text.size());
  }
};

// The JSON library's account of what it could not read, without its own
// prefix and position, and with the token it last read (which may be a
// 5,000-digit number or invalid UTF-8) cut short and made printable.
std::string DescribeSyntaxError(const std::string& lastToken, std::string_view what) {
  if (what.rfind("[json.", 0) == 0) {
    if (size_t close = what.find("] "); close != std::string_view::npos) {
      what.remove_prefix(close + 2);
    }
  }
  if (what.rfind("parse error", 0) == 0) {
    if (size_t colon = what.find(": "); colon != std::string_view::npos) {
      what.remove_prefix(colon + 2);
    }
  }
  std::string reason(what);
  const std::string quoted = "'" + lastToken + "'";
  if (size_t at = reason.find(quoted); at != std::string::npos) {
    reason.replace(at, quoted.size(), "'" + cliutils::Printable(lastToken, kExcerpt) + "'");
  }
  // The library's own words are short and plain; this only guards a wording
  // that quotes the answer in some other way.
  return cliutils::Printable(reason, 6 * kExcerpt);
}

// Reads a query answer as a stream of events, straight into items: an item
// is handed to the consumer when its object closes, and nothing else of the
// answer is kept.
class AnswerReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  AnswerReader(const UqlItemConsumer& onItem, const CountingBuffer& input)
      : onItem_(onItem), input_(input) {}

  UqlAnswerSummary summary;
  std::string failure;

  bool null() override { return Scalar(Kind::Null); }
  bool boolean(bool) override { return Scalar(Kind::Bool); }
  bool number_integer(number_integer_t value) override {
    integer_ = value;
    return Scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Scalar(Kind::Float);
    integer_ = static_cast<int64_t>(value);
    return Scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::Float); }
  bool string(string_t& value) override {
    string_ = &value;
    return Scalar(Kind::String);
  }
  bool binary(binary_t&) override { return Scalar(Kind::Bool); }

  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& name) override {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      pendingResults_ = strings::EqualsIgnoreCase(name, "results");
      // Items already handed over cannot be taken back for a later
      // "results" that would replace them.
      if (pendingResults_ && seenResults_) return Fail("\"results\" appears twice");
      seenResults_ = seenResults_ || pendingResults_;
    } else if (depth_ == 3) {
      field_ = FieldOf(name);
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) override {
    failure = Malformed(DescribeSyntaxError(lastToken, ex.what()), position);
    return false;
  }

 private:
  enum class Kind { Null, Bool, Integer, Float, String };
  enum class Field { None, Repo, Path, Name, Md5, Sha1, Size };

  static Field FieldOf(std::string_view name) {
    if (strings::EqualsIgnoreCase(name, "repo")) return Field::Repo;
    if (strings::EqualsIgnoreCase(name, "path")) return Field::Path;
    if (strings::EqualsIgnoreCase(name, "name")) return Field::Name;
    if (strings::EqualsIgnoreCase(name, "actual_md5")) return Field::Md5;
    if (strings::EqualsIgnoreCase(name, "actual_sha1")) return Field::Sha1;
    if (strings::EqualsIgnoreCase(name, "size")) return Field::Size;
    return Field::None;
  }
  static const char* FieldName(Field field) {
    switch (field) {
      case Field::Repo:
        return "repo";
      case Field::Path:
        return "path";
      case Field::Name:
        return "name";
      case Field::Md5:
        return "actual_md5";
      case Field::Sha1:
        return "actual_sha1";
      default:
        return "size";
    }
  }

  static std::string Malformed(const std::string& why, size_t position) {
    return "Malformed search answer: " + why + " (at byte " + std::to_string(position) + ")";
  }

  bool Fail(const std::string& why) {
    failure = Malformed(why, input_.Consumed());
    return false;
  }

  // A value that is not a container, at the current position.
  bool Scalar(Kind kind) {
    if (skip_ > 0) return true;
    if (depth_ == 0) {
      if (kind == Kind::Null) return true;
      return Fail("expected an object");
    }
    if (depth_ == 1) {
      if (!pendingResults_) return true;
      pendingResults_ = false;
      if (kind == Kind::Null) return true;
      return Fail("\"results\" is not an array");
    }
    if (depth_ == 2) return Fail("an entry of \"results\" is not an object");
    // depth 3: a member of an item.
    if (field_ == Field::None || kind == Kind::Null) return true;
    if (field_ == Field::Size) {
      if (kind != Kind::Integer) return Fail("\"size\" is not a whole number");
      item_.Size = integer_;
      return true;
    }
    if (kind != Kind::String) {
      return Fail(std::string("\"") + FieldName(field_) + "\" is not a string");
    }
    std::string* target = field_ == Field::Repo   ? &item_.Repo
                          : field_ == Field::Path ? &item_.Path
                          : field_ == Field::Name ? &item_.Name
                          : field_ == Field::Md5  ? &item_.Actual_Md5
                                                  : &item_.Actual_Sha1;
    *target = std::move(*string_);
    return true;
  }

  bool Open(bool isObject) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (depth_ == 0) {
      if (!isObject) return Fail("expected an object");
      depth_ = 1;
      return true;
    }
    if (depth_ == 1) {
      if (!pendingResults_) {
        skip_ = 1;
        return true;
      }
      pendingResults_ = false;
      if (isObject) return Fail("\"results\" is not an array");
      summary.HasResults = true;
      depth_ = 2;
      return true;
    }
    if (depth_ == 2) {
      if (!isObject) return Fail("an entry of \"results\" is not an object");
      item_ = UqlSearchResultItem{};
      field_ = Field::None;
      depth_ = 3;
      return true;
    }
    if (field_ != Field::None) {
      return Fail(std::string("\"") + FieldName(field_) + "\" is not a " +
                  (field_ == Field::Size ? "whole number" : "string"));
    }
    skip_ = 1;
    return true;
  }

  bool Close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    if (depth_ != 2) return true;
    field_ = Field::None;
    // An item names a file of a repository: without either, its path would
    // be a folder or the whole repository, which a delete would remove.
    if (item_.Repo.empty()) return Fail("an entry of \"results\" has no \"repo\"");
    if (item_.Name.empty()) return Fail("an entry of \"results\" has no \"name\"");
    onItem_(std::move(item_));
    ++summary.Count;
    return true;
  }

  const UqlItemConsumer& onItem_;
  const CountingBuffer& input_;
  int depth_ = 0;  // 1: top object, 2: results array, 3: an item
  int skip_ = 0;   // nesting inside a value that is ignored
  bool pendingResults_ = false;
  bool seenResults_ = false;
  Field field_ = Field::None;
  UqlSearchResultItem item_;
  int64_t integer_ = 0;
  std::string* string_ = nullptr;
};

// Reads the answer that input delivers, to its end.
Result<UqlAnswerSummary> ReadAnswer(CountingBuffer& input, const UqlItemConsumer& onItem) {
  AnswerReader reader(onItem, input);
  std::istream stream(&input);
  bool ok = nlohmann::json::sax_parse(stream, &reader);
  if (!ok) return Error(reader.failure.empty() ? "Malformed search answer" : reader.failure);
  return reader.summary;
}

}  // namespace

Result<UqlSearchResult> ParseUqlSearchResponse(std::string_view body) {
  UqlSearchResult result;
  TextBuffer input(body);
  Result<UqlAnswerSummary> summary = ReadAnswer(
      input, [&result](UqlSearchResultItem&& item) { result.Results.push_back(std::move(item)); });
  if (!summary) return summary.error();
  result.HasResults = summary->HasResults;
  return result;
}

UqlAnswerSink::UqlAnswerSink(UqlItemConsumer onItem)
    : onItem_(std::move(onItem)), queue_(std::make_unique<AnswerQueue>()) {}

UqlAnswerSink::~UqlAnswerSink() { (void)Close(); }

bool UqlAnswerSink::Begin(const http::ResponseHead& head) {
  if (head.code != 200) return false;
  if (reader_.joinable()) return true;
  try {
    reader_ = std::thread([this] {
      // Nothing may leave the thread as an exception: a consumer that runs
      // out of memory ends the reading like a malformed answer.
      try {
        outcome_ = ReadAnswer(*queue_, onItem_);
      } catch (const std::exception& ex) {
        outcome_ = Error(std::string("Cannot read the search answer: ") + ex.what());
      }
      queue_->Stop();
    });
  } catch (const std::system_error& ex) {
    // Called from the HTTP library's C code, which no exception may cross:
    // the body is declined and Close reports why.
    outcome_ = Error(std::string("Cannot read the search answer: ") + ex.what());
    return false;
  }
  return true;
}

bool UqlAnswerSink::Write(const char* data, size_t size) { return queue_->Push(data, size); }

std::optional<std::string> UqlAnswerSink::Failure() const {
  // Asked only after Write refused a piece, that is after the reader stopped.
  if (outcome_ && !*outcome_) return outcome_->error().message;
  return std::nullopt;
}

Result<UqlAnswerSummary> UqlAnswerSink::Close() {
  queue_->End();
  if (reader_.joinable()) reader_.join();
  if (!outcome_) return Error("The search answer was not read");
  return *outcome_;
}

}  // namespace korvel::stavora::utils
