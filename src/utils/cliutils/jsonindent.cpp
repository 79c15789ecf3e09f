#include "utils/cliutils/jsonindent.hpp"

#include <istream>
#include <nlohmann/json.hpp>
#include <streambuf>
#include <system_error>
#include <utility>

#include "utils/cliutils/text.hpp"
#include "utils/workers/piecequeue.hpp"

namespace korvel::cliutils {

namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Bytes waiting between the transfer and the reader.
constexpr size_t kQueued = size_t{4} << 20;
// Output gathered before it is handed on.
constexpr size_t kFlushAt = size_t{64} << 10;

// The text the JSON reader takes, kept from the first byte not yet handed on
// (re-laid or as it came) to the last one the reader took, so that each event
// can hand on exactly the bytes that made it.
class Window : public std::streambuf {
 public:
  Window(workers::PieceQueue& queue, std::function<void()> beforeWait)
      : queue_(queue), beforeWait_(std::move(beforeWait)) {}

  // The bytes the reader took since the last Take.
  std::string_view Take() {
    const size_t at = Read();
    std::string_view taken(text_.data() + handed_, at - handed_);
    handed_ = at;
    return taken;
  }

  // Every byte not handed on yet, taken by the reader or not.
  std::string_view Rest() {
    std::string_view rest(text_.data() + handed_, text_.size() - handed_);
    handed_ = text_.size();
    setg(text_.data(), text_.data() + handed_, text_.data() + handed_);
    return rest;
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // A token this long is not re-laid: the reader sees the end here.
    if (text_.size() - handed_ > IndentStream::kMaxToken) return traits_type::eof();
    text_.erase(0, handed_);
    handed_ = 0;
    const size_t old = text_.size();
    std::string piece;
    const bool more = queue_.Pop(piece, beforeWait_);
    text_ += piece;
    setg(text_.data(), text_.data() + old, text_.data() + text_.size());
    if (!more) return traits_type::eof();
    return traits_type::to_int_type(text_[old]);
  }

 private:
  size_t Read() const { return eback() == nullptr ? 0 : static_cast<size_t>(gptr() - eback()); }

  workers::PieceQueue& queue_;
  std::function<void()> beforeWait_;
  std::string text_;
  size_t handed_ = 0;  // text_ before this offset is handed on
};

}  // namespace

void JsonIndenter::NewLine(std::string& out) const {
  out.push_back('\n');
  out.append(static_cast<size_t>(depth_) * 2, ' ');
}

size_t JsonIndenter::Feed(std::string_view piece, std::string& out) {
  if (tooDeep_) return 0;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char c = piece[i];
    if (inString_) {
      out.push_back(c);
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inString_ = false;
      }
      continue;
    }
    if (IsJsonSpace(c)) {
      // Inside the value blanks go; once the value is complete they stay.
      if (started_ && depth_ == 0 && !needIndent_) out.push_back(c);
      continue;
    }
    started_ = true;
    if (needIndent_ && c != ']' && c != '}') {
      needIndent_ = false;
      if (depth_ == kMaxIndentDepth) {
        tooDeep_ = true;
        return i;
      }
      ++depth_;
      NewLine(out);
    }
    switch (c) {
      case '"':
        inString_ = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        needIndent_ = true;
        break;
      case ',':
        out.push_back(c);
        NewLine(out);
        break;
      case ':':
        out.append(": ");
        break;
      case '}':
      case ']':
        if (needIndent_) {
          needIndent_ = false;
        } else if (depth_ > 0) {
          --depth_;
          NewLine(out);
        }
        out.push_back(c);
        break;
      default:
        out.push_back(c);
    }
  }
  return piece.size();
}

// Reads the text with the JSON reader and re-lays the bytes of each event as
// it comes; where the reader stops, hands the rest on as it came.
class IndentStream::Relayer : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Relayer(const Output& output) : output_(output) {}

  workers::PieceQueue queue{kQueued};

  // The reading thread's work, to the end of the input.
  void Run() {
    try {
      std::istream stream(&window_);
      (void)nlohmann::json::sax_parse(stream, this);
      Pass(window_.Rest());
      std::string piece;
      while (ok_ && queue.Pop(piece, [this] { Flush(); })) Pass(piece);
      Flush();
    } catch (const std::exception&) {
      // Out of memory: nothing may leave the thread; the writer learns it.
      ok_ = false;
    }
    queue.Stop();
  }

  // Whether everything was handed on (read once the thread ended).
  bool Ok() const { return ok_; }

  bool null() override { return Relay(); }
  bool boolean(bool) override { return Relay(); }
  bool number_integer(number_integer_t) override { return Relay(); }
  bool number_unsigned(number_unsigned_t) override { return Relay(); }
  bool number_float(number_float_t, const string_t&) override { return Relay(); }
  bool string(string_t&) override { return Relay(); }
  bool binary(binary_t&) override { return Relay(); }
  bool start_object(std::size_t) override { return Relay(); }
  bool key(string_t&) override { return Relay(); }
  bool end_object() override { return Relay(); }
  bool start_array(std::size_t) override { return Relay(); }
  bool end_array() override { return Relay(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Re-lays the bytes of the event just read; false stops the reader.
  bool Relay() {
    std::string_view event = window_.Take();
    const size_t taken = indenter_.Feed(event, out_);
    if (taken < event.size()) {
      out_.append(event.substr(taken));
      return false;
    }
    if (out_.size() >= kFlushAt) Flush();
    return ok_;
  }

  void Pass(std::string_view text) {
    out_.append(text);
    if (out_.size() >= kFlushAt) Flush();
  }

  void Flush() {
    if (ok_ && !out_.empty()) ok_ = output_(out_);
    out_.clear();
  }

  const Output& output_;
  Window window_{queue, [this] { Flush(); }};
  JsonIndenter indenter_;
  std::string out_;
  bool ok_ = true;
};

IndentStream::IndentStream(Output output, size_t hold) : output_(std::move(output)), hold_(hold) {}

IndentStream::~IndentStream() {
  if (!relayer_) return;
  relayer_->queue.End();
  thread_.join();
}

bool IndentStream::Write(std::string_view piece) {
  if (relayer_) return relayer_->queue.Push(piece);
  if (passing_) return output_(piece);
  held_.append(piece);
  return held_.size() <= hold_ || StartRelaying();
}

bool IndentStream::StartRelaying() {
  relayer_ = std::make_unique<Relayer>(output_);
  try {
    thread_ = std::thread([relayer = relayer_.get()] { relayer->Run(); });
  } catch (const std::system_error&) {
    // No thread to read with: the text goes on as it came.
    relayer_.reset();
    passing_ = true;
    return output_(std::exchange(held_, {}));
  }
  const bool queued = relayer_->queue.Push(held_);
  std::string().swap(held_);
  return queued;
}

bool IndentStream::Finish() {
  if (relayer_) {
    relayer_->queue.End();
    thread_.join();
    const bool ok = relayer_->Ok();
    relayer_.reset();
    return ok;
  }
  if (passing_) return true;
  return output_(IndentJson(std::exchange(held_, {})));
}

}  // namespace korvel::cliutils
