// Re-indenting JSON text: two spaces per level, empty containers kept
// compact, strings, numbers and literals copied byte for byte. JsonIndenter
// re-lays text in pieces without judging it; IndentStream does the same for
// an answer of any size as it arrives, with the JSON reader judging each
// piece first, in bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace korvel::cliutils {

// The deepest nesting that is re-laid: the indentation grows with the square
// of the depth, so deeper content is shown as it came.
inline constexpr int kMaxIndentDepth = 128;

// Re-lays JSON text fed in pieces of any size. Blanks before the value are
// dropped and blanks after it kept, as IndentJson does; text that is not
// JSON is re-laid all the same, so a caller judges it first.
class JsonIndenter {
 public:
  // Appends the re-laid form of piece to out and gives the bytes of piece
  // taken: all of them, unless a container deeper than kMaxIndentDepth
  // starts holding something. From that byte on nothing more is taken.
  size_t Feed(std::string_view piece, std::string& out);

 private:
  void NewLine(std::string& out) const;

  int depth_ = 0;
  bool needIndent_ = false;  // just after "{" or "[": an empty one stays compact
  bool inString_ = false;
  bool escaped_ = false;  // inside a string, just after a backslash
  bool started_ = false;  // the value's first byte was seen
  bool tooDeep_ = false;
};

// Re-indents JSON text that arrives in pieces and hands the result on as it
// goes. An answer that ends within the first hold bytes is shown exactly as
// IndentJson shows it. A longer one is read by the JSON reader on a thread of
// its own and re-laid token by token; where it stops being JSON (or nests
// deeper than kMaxIndentDepth, or a single token passes kMaxToken bytes), the
// rest is handed on as it came, so no byte is lost. Memory stays within a few
// MiB whatever the answer's size.
class IndentStream {
 public:
  // Takes the next part of the output; false when the output is gone.
  using Output = std::function<bool(std::string_view)>;

  static constexpr size_t kHold = size_t{1} << 20;
  static constexpr size_t kMaxToken = size_t{4} << 20;

  explicit IndentStream(Output output, size_t hold = kHold);
  // Ends the input where it is: what arrived is handed on unless it was
  // still held (an answer cut short within the hold is not shown).
  ~IndentStream();
  IndentStream(const IndentStream&) = delete;
  IndentStream& operator=(const IndentStream&) = delete;

  // Takes the next piece of the text; false once the output is gone.
  bool Write(std::string_view piece);
  // The text is complete: everything is handed on. False when the output
  // is gone.
  bool Finish();

 private:
  class Relayer;
  bool StartRelaying();

  Output output_;
  size_t hold_;
  std::string held_;
  bool passing_ = false;  // no reading thread could start: the text goes as it came
  std::unique_ptr<Relayer> relayer_;
  std::thread thread_;
};

}  // namespace korvel::cliutils
