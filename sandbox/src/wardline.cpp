// The Wardline side: a registry of Stavora instances.
#include "context.hpp"
#include "httpx.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

// A Wardline failure with its details list.
struct WardlineError {
  int status;
  std::string type;
  std::string message;
  std::vector<std::string> details;
};

// Ends the handler by throwing; HandleWardline catches the error and writes the reply. Callers
// rely on this never returning: the code after a Refuse call runs only when the check has passed.
[[noreturn]] void Refuse(httplib::Response&, int status, const std::string& type,
                         const std::string& message, const std::vector<std::string>& details) {
  throw WardlineError{status, type, message, details};
}

// Accepts 1 to 128 bytes. Bytes outside ASCII fall in none of the ranges, so accented letters are
// refused.
bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 128) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The body is checked before the database lock is taken; only the duplicate check needs the
// database. The insert comes last, so a refused request leaves the table unchanged.
void AddInstance(Context& ctx, const httplib::Request& req, httplib::Response& res,
                 const Reader* reader) {
  Json body = ParseJson(ReadSmallBody(req, reader, size_t{1024} * 1024));
  if (body.is_discarded() || !body.is_object()) {
    Refuse(res, 400, "BAD_REQUEST", "The request body is not a JSON object", {});
  }
  auto text = [&](const char* key) {
    // A value that is absent or not a string reads as empty, so {"name": 5} counts as a missing
    // name instead of raising a JSON type error. An absent location or description is stored as
    // empty text.
    return body.contains(key) && body[key].is_string() ? body[key].get<std::string>()
                                                       : std::string();
  };
  std::vector<std::string> missing;
  // All absent keys are gathered before refusing, so one answer names them together: a body with
  // only name and url is told of username and password.
  for (const char* key : {"name", "url", "username", "password"}) {
    if (text(key).empty()) missing.push_back(key);
  }
  if (!missing.empty()) Refuse(res, 400, "BAD_REQUEST", "Missing mandatory fields:", missing);
  std::string name = text("name");
  std::string url = text("url");
  if (!ValidName(name)) {
    Refuse(res, 400, "BAD_REQUEST",
           "Invalid instance name:", {"letters, digits, \".\", \"-\" and \"_\" only"});
  }
  if (!StartsWith(url, "http://") && !StartsWith(url, "https://")) {
    Refuse(res, 400, "BAD_REQUEST", "Invalid Stavora URL:", {"expected http:// or https://"});
  }
  // Held over both the lookup and the insert; otherwise two requests with the same name could both
  // find it free.
  auto lock = ctx.db.Lock();
  auto st = ctx.db.Prepare("SELECT 1 FROM wl_instances WHERE name = ?");
  st->Bind(1, name);
  if (st->Step())
    Refuse(res, 409, "CONFLICT", "An instance with this name already exists:", {name});
  // The instance's admin password is checked for presence only and never stored.
  ctx.db
      .Prepare(
          "INSERT INTO wl_instances(name, url, username, location, description, created) "
          "VALUES(?,?,?,?,?,?)")
      ->BindAll({name, url, text("username"), text("location"), text("description"), NowIso()})
      .Step();
  res.status = 201;
}

void RemoveInstance(Context& ctx, httplib::Response& res, const std::string& name) {
  auto lock = ctx.db.Lock();
  ctx.db.Prepare("DELETE FROM wl_instances WHERE name = ?")->Bind(1, name).Step();
  // The change count belongs to the latest statement, so it is read under the same lock, before
  // another request's statement can replace it. Zero means that no row had this name.
  if (ctx.db.Changes() == 0) Refuse(res, 404, "NOT_FOUND", "No instance with this name:", {name});
  res.status = 204;
}

void ListInstances(Context& ctx, httplib::Response& res) {
  auto lock = ctx.db.Lock();
  auto st = ctx.db.Prepare(
      "SELECT name, url, username, location, description, created FROM wl_instances ORDER BY name");
  // Starts as an array so that an empty registry answers [] and not null.
  Json list = Json::array();
  while (st->Step()) {
    list.push_back(Json{{"name", st->Text(0)},
                        {"url", st->Text(1)},
                        {"username", st->Text(2)},
                        {"location", st->Text(3)},
                        {"description", st->Text(4)},
                        {"created", st->Text(5)}});
  }
  ReplyJson(res, 200, list);
}

}  // namespace

// Routes by path, then by method. Refusals become an "errors" array here, while an HttpError
// passes on to the caller. A known path with another method, such as PUT on api/v1/instances,
// leaves the if chain and ends in the 404 at the bottom.
void HandleWardline(Context& ctx, const httplib::Request& req, httplib::Response& res,
                    const Reader* reader) {
  ServicePath sp = ParseServicePath(req.target, kWardlinePrefix);
  const std::string& p = sp.path;
  try {
    if (p == "api/v1/instances" || p == "api/v1/instances/") {
      if (req.method == "POST") return AddInstance(ctx, req, res, reader);
      if (req.method == "GET") return ListInstances(ctx, res);
    } else if (StartsWith(p, "api/v1/instances/") && req.method == "DELETE") {
      // 17 is the length of "api/v1/instances/". The name is not empty here, because the bare
      // prefix was already taken by the first branch.
      return RemoveInstance(ctx, res, p.substr(17));
    }
  } catch (const WardlineError& e) {
    Json details = Json::array();
    for (const auto& d : e.details) details.push_back(d);
    ReplyJson(
        res, e.status,
        Json{{"errors", Json::array({Json{
                            {"message", e.message}, {"type", e.type}, {"details", details}}})}});
    return;
  }
  throw HttpError(404, "No such endpoint: " + req.method + " " + p);
}

}  // namespace sandbox
