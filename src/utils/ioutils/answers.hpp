// Bounds on the answers the client reads: an error answer is read up to
// kErrorBodyCap and the connection dropped after it, an answer read whole to
// be parsed is refused beyond kHeldAnswerCap, and an answer that is printed
// streams to stdout, re-indented, up to kPrintedAnswerCap. Memory then never
// grows with what a server sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/http/request.hpp"
#include "utils/cliutils/jsonindent.hpp"

namespace korvel::ioutils {

// The most of an error answer's body that is read.
inline constexpr size_t kErrorBodyCap = http::CappedSink::kDefaultLimit;
// The largest answer read whole.
inline constexpr size_t kHeldAnswerCap = size_t{64} << 20;
// The largest answer printed.
inline constexpr uint64_t kPrintedAnswerCap = uint64_t{2} << 30;

// "64 MiB" and the like, for messages about a bound.
std::string SizeText(uint64_t bytes);

// Keeps an answer's body in memory: a 2xx body up to kHeldAnswerCap, past
// which the transfer fails (TooLarge()), and any other as http::CappedSink
// does with kErrorBodyCap.
class HeldAnswerSink : public http::CappedSink {
 public:
  bool Begin(const http::ResponseHead& head) override;
  bool Write(const char* data, size_t size) override;
  std::optional<std::string> Failure() const override;
  // Whether a 2xx body went past kHeldAnswerCap.
  bool TooLarge() const { return tooLarge_; }

 private:
  bool success_ = false;
  bool tooLarge_ = false;
};

// Prints the body of an answer that print(head) accepts as it arrives,
// re-indented, followed by a line end, to output (stdout when none is
// given); lead(head), when set, runs once just before the first of it is
// shown (a line of its own that goes before the body). A body past limit
// fails the transfer. Any other answer is held as HeldAnswerSink holds it.
class PrintedAnswerSink : public HeldAnswerSink {
 public:
  using Decide = std::function<bool(const http::ResponseHead&)>;
  using Lead = std::function<void(const http::ResponseHead&)>;

  explicit PrintedAnswerSink(Decide print, Lead lead = {}, uint64_t limit = kPrintedAnswerCap,
                             cliutils::IndentStream::Output output = {});
  bool Begin(const http::ResponseHead& head) override;
  bool Write(const char* data, size_t size) override;
  bool Finish() override;
  std::optional<std::string> Failure() const override;
  // A held body can be taken back; a printed one was shown already.
  bool Rewind() override { return !printing_ && HeldAnswerSink::Rewind(); }

  // Whether the body is printed rather than held.
  bool Printing() const { return printing_; }
  // Ends the printing where the answer stopped: what streamed already stays
  // shown, and a line begun is ended, so that a failure line that follows
  // stands on its own.
  void Close();

 private:
  // Hands text on to output_, noting that something was shown.
  bool Show(std::string_view text);

  Decide print_;
  Lead lead_;
  http::ResponseHead head_;
  uint64_t limit_;
  cliutils::IndentStream::Output output_;
  uint64_t printed_ = 0;
  bool printing_ = false;
  bool shown_ = false;  // some output was written
  bool closed_ = false;
  std::optional<std::string> failure_;
  std::optional<cliutils::IndentStream> stream_;
};

}  // namespace korvel::ioutils
