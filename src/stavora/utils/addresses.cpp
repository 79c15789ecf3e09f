// Artifact addresses, properties and request details: building a server
// address with query parameters, splitting and encoding "key=value"
// properties, and the client details of a Stavora request.
#include <algorithm>
#include <vector>

#include "platform/http/request.hpp"
#include "stavora/utils/serveraccess.hpp"
#include "utils/cliutils/errors.hpp"

namespace korvel::stavora::utils {

namespace {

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

Result<std::string> BuildStavoraUrl(const std::string& baseUrl, const std::string& path,
                                    const std::map<std::string, std::string>& params) {
  Result<http::ParsedUrl> parsed = http::ParseUrl(baseUrl + PathOnly(path));
  if (!parsed) return cliutils::CheckError(parsed.error());
  http::ParsedUrl& url = *parsed;

  // Existing parameters first, then the given ones replacing same names;
  // the stable sort keeps repeated names in their order.
  std::vector<std::pair<std::string, std::string>> query;
  for (auto& [key, value] : http::ParseQuery(url.query)) {
    if (!params.contains(key)) query.emplace_back(std::move(key), std::move(value));
  }
  for (const auto& [key, value] : params) query.emplace_back(key, value);
  std::stable_sort(query.begin(), query.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string encodedQuery;
  for (const auto& [key, value] : query) {
    if (!encodedQuery.empty()) encodedQuery += '&';
    encodedQuery += http::QueryEscape(key) + "=" + http::QueryEscape(value);
  }

  std::string out;
  if (!url.scheme.empty()) out += url.scheme + ":";
  if (url.opaque) {
    out += url.path;
  } else {
    if (url.hasAuthority && (!url.authority.empty() || !url.path.empty())) {
      out += "//" + url.authority;
    }
    std::string escapedPath = http::EscapePath(url.path);
    if (!escapedPath.empty() && escapedPath[0] != '/' && !url.authority.empty()) out += '/';
    out += escapedPath;
  }
  if (!encodedQuery.empty()) out += "?" + encodedQuery;
  if (url.hasFragment && !url.fragment.empty()) out += "#" + http::EscapePath(url.fragment);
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
    out += http::QueryEscape(kv->first) + "=" + http::QueryEscape(kv->second);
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

service::Client StavoraClient(const config::StavoraDetails& details) {
  service::Profile profile =
      service::BasicProfile("Stavora", details.Url, details.User, details.Password);
  profile.Access.ApiKey = details.ApiKey;
  profile.Access.Headers = details.SshAuthHeaders;
  profile.Access.Transport = details.Transport;
  return service::Client(std::move(profile));
}

}  // namespace korvel::stavora::utils
