/*
 * Takes in an HTTP answer chunk by chunk, either holding it in memory or printing it re-indented
 * as it arrives. Begin must run before Write because it picks the path: the print decision, then
 * for held answers the status code. A refused chunk returns false and leaves its reason for
 * Failure. Finish ends a complete printout, Close one that was broken off.
 */
#include "utils/ioutils/answers.hpp"

#include <algorithm>
#include <utility>

#include "utils/cliutils/logger/logger.hpp"

namespace korvel::ioutils {

std::string SizeText(uint64_t bytes) {
  // Only a unit that divides exactly is used, so nothing is rounded: 2048 gives "2 KiB", 1536
  // stays "1536 bytes".
  if (bytes >= (uint64_t{1} << 30) && bytes % (uint64_t{1} << 30) == 0)
    return std::to_string(bytes >> 30) + " GiB";
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

bool HeldAnswerSink::Begin(const http::ResponseHead& head) {
  success_ = head.code / 100 == 2;
  return true;
}

bool HeldAnswerSink::Write(const char* data, size_t size) {
  if (!success_) return http::CappedSink::Write(data, size);
  // Tested before appending, so a chunk that would cross the cap is dropped whole.
  if (body.size() + size > kHeldAnswerCap) {
    tooLarge_ = true;
    return false;
  }
  body.append(data, size);
  return true;
}

std::optional<std::string> HeldAnswerSink::Failure() const {
  if (!tooLarge_) return std::nullopt;
  return "the answer is larger than " + SizeText(kHeldAnswerCap) + ", more than is read";
}

PrintedAnswerSink::PrintedAnswerSink(Decide print, Lead lead, uint64_t limit,
                                     cliutils::IndentStream::Output output)
    : print_(std::move(print)), lead_(std::move(lead)), limit_(limit), output_(std::move(output)) {
  if (!output_) {
    output_ = [](std::string_view text) {
      logger::Logger().WriteRaw(text);
      return true;
    };
  }
}

bool PrintedAnswerSink::Show(std::string_view text) {
  if (!shown_ && lead_) lead_(head_);
  shown_ = true;
  return output_(text);
}

bool PrintedAnswerSink::Begin(const http::ResponseHead& head) {
  printing_ = print_(head);
  if (!printing_) return HeldAnswerSink::Begin(head);
  head_ = head;
  // The callback captures this, so the sink must stay in place while stream_ lives.
  stream_.emplace([this](std::string_view text) { return Show(text); });
  return true;
}

bool PrintedAnswerSink::Write(const char* data, size_t size) {
  if (!stream_) return HeldAnswerSink::Write(data, size);
  // Counts bytes received, not the indented output; earlier chunks are already shown when the
  // limit trips.
  printed_ += size;
  if (printed_ > limit_) {
    failure_ = "the answer is larger than " + SizeText(limit_) + ", more than is shown";
    return false;
  }
  if (stream_->Write(std::string_view(data, size))) return true;
  failure_ = "the answer could not be shown";
  return false;
}

bool PrintedAnswerSink::Finish() {
  if (!stream_) return true;
  const bool shown = stream_->Finish() && Show("\n");
  stream_.reset();
  closed_ = true;
  if (!shown) failure_ = "the answer could not be shown";
  return shown;
}

std::optional<std::string> PrintedAnswerSink::Failure() const {
  return failure_ ? failure_ : HeldAnswerSink::Failure();
}

void PrintedAnswerSink::Close() {
  if (closed_) return;
  closed_ = true;
  stream_.reset();
  // Ends the broken-off line, but adds nothing when no text was shown.
  if (shown_) Show("\n");
}

}  // namespace korvel::ioutils
