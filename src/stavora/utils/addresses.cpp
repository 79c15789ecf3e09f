// Artifact addresses, properties and request details: building a server
// address with query parameters, splitting and encoding "key=value"
// properties, and the client details of a Stavora request.
#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/http/request.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::stavora::utils {

namespace {

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Checks the percent escapes of text; gives the first bad one.
std::optional<std::string> BadEscape(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
      return std::string(text.substr(i, 3));
    }
    i += 2;
  }
  return std::nullopt;
}

// Decodes percent escapes; plusAsSpace for query texts. The escapes must be valid.
std::string Unescape(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusAsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Characters that may stand unescaped in a path as written by a user.
bool IsPathChar(unsigned char c) {
  return IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:@[]/%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The path as it goes on the wire: every character that cannot stand in a
// path is escaped; what can, and the escapes already there (checked valid
// by the parser), are kept as written, so an escaped ";" or "?" of an
// artifact name stays escaped.
std::string EscapePath(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw) {
    if (IsPathChar(c)) {
      out += static_cast<char>(c);
    } else {
      http::AppendPercentEscape(out, c);
    }
  }
  return out;
}

bool IsHostChar(unsigned char c) {
  return IsUnreserved(c) ||
         std::string_view("!$&'()*+,;=:[]%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The address is shown without its "user:password@" part.
Error ParseFailure(const std::string& raw, const std::string& why) {
  return Error("parse \"" + http::WithoutUserInfo(raw) + "\": " + why);
}

// The parts of an address that BuildStavoraUrl rebuilds.
struct ParsedUrl {
  std::string scheme;     // without ":"
  std::string authority;  // without "//"; empty when absent
  bool hasAuthority = false;
  std::string path;      // raw, as written
  std::string query;     // raw, without "?"
  std::string fragment;  // raw, without "#"
  bool hasFragment = false;
  bool opaque = false;  // "scheme:rest" without "/" after the colon
};

Result<ParsedUrl> ParseUrl(const std::string& raw) {
  for (unsigned char c : raw) {
    if (c < 0x20 || c == 0x7f) return ParseFailure(raw, "invalid control character in URL");
  }
  ParsedUrl url;
  std::string_view rest = raw;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    url.hasFragment = true;
    rest = rest.substr(0, hash);
    if (auto bad = BadEscape(url.fragment))
      return ParseFailure(raw, "invalid URL escape \"" + *bad + "\"");
  }
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    size_t i = 1;
    while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) ||
                               rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
      ++i;
    }
    if (i < rest.size() && rest[i] == ':') {
      url.scheme = std::string(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
  } else if (!rest.empty() && rest[0] == ':') {
    return ParseFailure(raw, "missing protocol scheme");
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!url.scheme.empty() && (rest.empty() || rest[0] != '/')) {
    url.opaque = true;
    url.path = std::string(rest);
    return url;
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    url.authority = std::string(rest.substr(0, slash));
    url.hasAuthority = true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = url.authority;
    if (size_t at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
    for (unsigned char c : host) {
      if (!IsHostChar(c)) {
        return ParseFailure(
            raw, std::string("invalid character \"") + static_cast<char>(c) + "\" in host name");
      }
    }
    size_t colon = host.rfind(':');
    size_t bracket = host.rfind(']');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      std::string_view port = host.substr(colon + 1);
      if (!std::all_of(port.begin(), port.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        return ParseFailure(raw, "invalid port \":" + std::string(port) + "\" after host");
      }
    }
  }
  if (auto bad = BadEscape(rest)) return ParseFailure(raw, "invalid URL escape \"" + *bad + "\"");
  url.path = std::string(rest);
  return url;
}

// The query's parameters in order; pairs with bad escapes are dropped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (BadEscape(key) || BadEscape(value)) continue;
    params.emplace_back(Unescape(key, true), Unescape(value, true));
  }
  return params;
}

// An artifact path holds names as they are, not an address: "?" and "#"
// are escaped so that they start no query or fragment (a folder "C#" would
// become "C"), ";" so that it starts no matrix parameters, "%" so that a
// name such as "a%20b" is not read as "a b", and control characters (a tab
// in a file name) so that the address can be sent at all.
std::string PathOnly(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (unsigned char c : path) {
    if (c == '?' || c == '#' || c == '%' || c == ';' || c < 0x20 || c == 0x7f) {
      http::AppendPercentEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      http::AppendPercentEscape(out, c);
    }
  }
  return out;
}

Result<std::string> BuildStavoraUrl(const std::string& baseUrl, const std::string& path,
                                    const std::map<std::string, std::string>& params) {
  Result<ParsedUrl> parsed = ParseUrl(baseUrl + PathOnly(path));
  if (!parsed) return cliutils::CheckError(parsed.error());
  ParsedUrl& url = *parsed;

  // Existing parameters first, then the given ones replacing same names;
  // the stable sort keeps repeated names in their order.
  std::vector<std::pair<std::string, std::string>> query;
  for (auto& [key, value] : ParseQuery(url.query)) {
    if (!params.contains(key)) query.emplace_back(std::move(key), std::move(value));
  }
  for (const auto& [key, value] : params) query.emplace_back(key, value);
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string encodedQuery;
  for (const auto& [key, value] : query) {
    if (!encodedQuery.empty()) encodedQuery += '&';
    encodedQuery += QueryEscape(key) + "=" + QueryEscape(value);
  }

  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.opaque) {
    out += url.path;
  } else {
    if (url.hasAuthority && (!url.authority.empty() || !url.path.empty())) {
      out += "//" + url.authority;
    }
    std::string escapedPath = EscapePath(url.path);
    if (!escapedPath.empty() && escapedPath[0] != '/' && !url.authority.empty()) out += '/';
    out += escapedPath;
  }
  if (!encodedQuery.empty()) out += "?" + encodedQuery;
  if (url.hasFragment && !url.fragment.empty()) out += "#" + EscapePath(url.fragment);
  return out;
}

Result<std::pair<std::string, std::string>> SplitProp(const std::string& prop) {
  size_t eq = prop.find('=');
  if (eq == std::string::npos || eq == 0 || eq == prop.size() - 1) {
    return cliutils::CheckError(Error("Invalid property: " + prop));
  }
  return std::make_pair(prop.substr(0, eq), prop.substr(eq + 1));
}

Result<std::string> EncodeParams(const std::string& props) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t semi = props.find(';', start);
    Result<std::pair<std::string, std::string>> kv = SplitProp(
        props.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    if (!kv) return kv.error();
    if (!out.empty()) out += ';';
    out += QueryEscape(kv->first) + "=" + QueryEscape(kv->second);
    if (semi == std::string::npos) break;
    start = semi + 1;
  }
  return out;
}

bool IsWildcardPattern(std::string_view pattern) {
  return pattern.find('*') != std::string_view::npos ||
         (!pattern.empty() && pattern.back() == '/') || pattern.find('/') == std::string_view::npos;
}

bool IsSimpleDirectoryPath(std::string_view path) {
  return !path.empty() && path.find('*') == std::string_view::npos && path.back() == '/';
}

std::map<std::string, std::string> AddAuthHeaders(
    std::optional<std::map<std::string, std::string>> headers,
    const config::StavoraDetails& details) {
  std::map<std::string, std::string> out = headers ? std::move(*headers) : decltype(out){};
  for (const auto& [name, value] : details.SshAuthHeaders) out[name] = value;
  return out;
}

transport::HttpClientDetails CreateHttpClientDetails(const config::StavoraDetails& details) {
  transport::HttpClientDetails client;
  client.User = details.User;
  client.Password = details.Password;
  client.ApiKey = details.ApiKey;
  client.Headers = details.SshAuthHeaders;
  client.Transport = details.Transport;
  return client;
}

service::Client StavoraClient(const config::StavoraDetails& details) {
  return service::Client("Stavora", details.Url, CreateHttpClientDetails(details));
}

}  // namespace korvel::stavora::utils
