/*
 * Matches a name against a pattern in two stages: Compile turns the pattern into a flat token list
 * or fails on bad syntax, and Match runs that list over the name, tracking which prefixes of it
 * the tokens so far can cover. Validate runs the first stage alone, so both accept the same
 * patterns. Nothing is kept between calls.
 */
#include "platform/glob/glob.hpp"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace korvel::glob {
namespace {

// literal counts only for Literal, negated and ranges only for Class. Range ends are inclusive,
// and a single member c is stored as the pair (c, c).
struct Token {
  enum class Kind { Literal, Any, Star, Class } kind;
  char literal = 0;
  bool negated = false;
  std::vector<std::pair<char, char>> ranges;

  explicit Token(Kind k, char c = 0) : kind(k), literal(c) {}
};

// Reads one class member character at pos (an escaped character or any
// character but "\", "-" and "]"); advances pos.
bool ReadClassChar(std::string_view p, size_t& pos, char& out) {
  if (pos >= p.size()) return false;
  char c = p[pos];
  if (c == '-' || c == ']') return false;
  if (c == '\\') {
    if (++pos >= p.size()) return false;
    c = p[pos];
  }
  out = c;
  ++pos;
  return true;
}

Result<std::vector<Token>> Compile(std::string_view p) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '*') {
      // Consecutive stars match what one star matches.
      if (tokens.empty() || tokens.back().kind != Token::Kind::Star) {
        tokens.emplace_back(Token::Kind::Star);
      }
      ++i;
    } else if (c == '?') {
      tokens.emplace_back(Token::Kind::Any);
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return Error(std::string(kSyntaxError));
      tokens.emplace_back(Token::Kind::Literal, p[i + 1]);
      i += 2;
    } else if (c == '[') {
      Token t(Token::Kind::Class);
      ++i;
      if (i < p.size() && p[i] == '^') {
        t.negated = true;
        ++i;
      }
      // A class holds at least one member and ends at an unescaped "]".
      bool closed = false;
      while (true) {
        // A "]" before the first member does not close the class; ReadClassChar then refuses it,
        // so "[]" and "[^]" are syntax errors.
        if (i < p.size() && p[i] == ']' && !t.ranges.empty()) {
          ++i;
          closed = true;
          break;
        }
        char lo = 0;
        if (!ReadClassChar(p, i, lo)) break;
        char hi = lo;
        // "a-z" becomes ('a', 'z'). A reversed range such as "z-a" compiles but holds no
        // character.
        if (i < p.size() && p[i] == '-') {
          ++i;
          if (!ReadClassChar(p, i, hi)) break;
        }
        t.ranges.emplace_back(lo, hi);
      }
      if (!closed) return Error(std::string(kSyntaxError));
      tokens.push_back(std::move(t));
    } else {
      tokens.emplace_back(Token::Kind::Literal, c);
      ++i;
    }
  }
  return tokens;
}

bool InRanges(const Token& t, unsigned char c) {
  for (const auto& [lo, hi] : t.ranges) {
    // Compared as unsigned bytes, so that bytes from 0x80 up sort above ASCII even where char is
    // signed.
    if (static_cast<unsigned char>(lo) <= c && c <= static_cast<unsigned char>(hi)) return true;
  }
  return false;
}

bool MatchOne(const Token& t, char ch, Case letterCase) {
  const auto c = static_cast<unsigned char>(ch);
  const bool fold = letterCase == Case::Insensitive;
  switch (t.kind) {
    case Token::Kind::Literal:
      return fold ? std::tolower(c) == std::tolower(static_cast<unsigned char>(t.literal))
                  : ch == t.literal;
    case Token::Kind::Any:
      return ch != '/';
    case Token::Kind::Class: {
      bool in = InRanges(t, c);
      if (!in && fold) {
        in = InRanges(t, static_cast<unsigned char>(std::tolower(c))) ||
             InRanges(t, static_cast<unsigned char>(std::toupper(c)));
      }
      // Negation comes after folding: without regard to case, "[^a]" refuses "A" as well.
      return in != t.negated;
    }
    // Match expands stars itself, since a star may take no character or several.
    case Token::Kind::Star:
      return false;
  }
  return false;
}

}  // namespace

Result<void> Validate(std::string_view pattern) {
  KORVEL_TRY_ASSIGN(compiled, Compile(pattern));
  return Ok();
}

Result<bool> Match(std::string_view pattern, std::string_view name, Case letterCase) {
  KORVEL_TRY_ASSIGN(compiled, Compile(pattern));
  const auto& tokens = *compiled;
  // reach[j]: the tokens so far can match exactly the first j characters.
  std::vector<char> reach(name.size() + 1, 0), next(name.size() + 1, 0);
  reach[0] = 1;
  for (const Token& t : tokens) {
    std::fill(next.begin(), next.end(), 0);
    if (t.kind == Token::Kind::Star) {
      for (size_t j = 0; j <= name.size(); ++j) {
        // A star keeps each reachable position and extends it up to the next "/". For "a*" on
        // "ab/c" the "a" reaches 1, the star 1 and 2, and the end at 4 stays unreached: no match.
        if (reach[j] || (j > 0 && next[j - 1] && name[j - 1] != '/')) next[j] = 1;
      }
    } else {
      for (size_t j = 0; j < name.size(); ++j) {
        if (reach[j] && MatchOne(t, name[j], letterCase)) next[j + 1] = 1;
      }
    }
    reach.swap(next);
  }
  // Only a match that uses up the whole name counts.
  return reach[name.size()] != 0;
}

}  // namespace korvel::glob
