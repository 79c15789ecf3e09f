// The Ovento side: repositories, packages, versions and their files,
// entitlements, access keys, signed download addresses, signatures and
// download logs (REST API), and the download server.
#include <algorithm>
#include <set>

#include "archive.hpp"
#include "context.hpp"
#include "httpx.hpp"
#include "signing.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

using Segs = std::vector<std::string>;

// A name of a repository, package, version or key: no "/" (it is one
// segment), no control characters, not too long.
void CheckName(const std::string& what, const std::string& name) {
  if (name.empty() || name.size() > 256)
    throw HttpError(400, what + " name must be 1 to 256 characters");
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control character test, so
  // names in UTF-8 pass. The length limit above counts bytes.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '/')
      throw HttpError(400, what + " name holds a character that is not allowed");
  }
}

// Routes whose body is optional pass true for emptyIsObject and see an empty body as {}. Routes
// that need a member pass false.
Json ParseObject(const std::string& body, bool emptyIsObject) {
  if (body.empty() && emptyIsObject) return Json::object();
  Json j = ParseJson(body);
  if (j.is_discarded() || !j.is_object()) {
    throw HttpError(400, "The request body is not a JSON object of at most " +
                             std::to_string(kMaxJsonDepth) + " levels");
  }
  return j;
}

Json ParseStoredObject(const std::string& text) {
  // Parsing with exceptions off turns broken text into a discarded value, which is not an object.
  // Callers therefore get an object in either case and can loop over its members unchecked.
  Json j = Json::parse(text, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// A copy of one row, with subject and repo taken from the lookup's arguments. Versions refer to it
// by id; attrs holds the members a client set besides the name.
struct Package {
  int64_t id;
  std::string subject, repo, name;
  Json attrs;
  std::string created, updated;
};

// Carries a copy of its package, so VersionJson and FileJson can name the package and repository
// without another query.
struct Version {
  int64_t id;
  Package pkg;
  std::string name;
  Json attrs;
  bool published;
  std::string created, updated;
};

// One path in a repository. The content lives in the blob store under sha1, and several rows may
// share it, which is why content is released through DropIfUnused and not deleted along with a
// row.
struct File {
  int64_t id;
  int64_t versionId;
  std::string subject, repo, path, sha1, md5;
  int64_t size;
  bool published;
  Json attrs;
  std::string created;
};

bool RepoExists(Db& db, const std::string& s, const std::string& r) {
  auto st = db.Prepare("SELECT 1 FROM ov_repos WHERE subject = ? AND name = ?");
  st->BindAll({s, r});
  return st->Step();
}

void RequireRepo(Db& db, const std::string& s, const std::string& r) {
  if (!RepoExists(db, s, r)) throw HttpError(404, "Repo '" + r + "' was not found");
}

std::optional<Package> FindPackage(Db& db, const std::string& s, const std::string& r,
                                   const std::string& p) {
  auto st = db.Prepare(
      "SELECT id, attrs, created, updated FROM ov_packages WHERE subject = ? AND repo = ? AND name "
      "= ?");
  st->BindAll({s, r, p});
  if (!st->Step()) return std::nullopt;
  return Package{st->Int(0), s, r, p, ParseStoredObject(st->Text(1)), st->Text(2), st->Text(3)};
}

Package RequirePackage(Db& db, const std::string& s, const std::string& r, const std::string& p) {
  // The repository is checked first so that the 404 names the part that is really absent.
  RequireRepo(db, s, r);
  auto pkg = FindPackage(db, s, r, p);
  if (!pkg) throw HttpError(404, "Package '" + p + "' was not found");
  return *pkg;
}

// "_latest" names the most recently created version.
std::optional<Version> FindVersion(Db& db, const Package& pkg, const std::string& v) {
  // The alias picks the highest id, the same order that VersionNames uses, so "_latest" and
  // "latest_version" in PackageJson agree. A package without versions gives nothing for the alias
  // as well.
  std::unique_ptr<Stmt> st;
  if (v == "_latest") {
    st = db.Prepare(
        "SELECT id, name, attrs, published, created, updated FROM ov_versions WHERE package_id = ? "
        "ORDER BY id DESC LIMIT 1");
    st->Bind(1, pkg.id);
  } else {
    st = db.Prepare(
        "SELECT id, name, attrs, published, created, updated FROM ov_versions WHERE package_id = ? "
        "AND name = ?");
    st->BindAll({pkg.id, v});
  }
  if (!st->Step()) return std::nullopt;
  return Version{st->Int(0),      pkg,         st->Text(1), ParseStoredObject(st->Text(2)),
                 st->Int(3) != 0, st->Text(4), st->Text(5)};
}

Version RequireVersion(Db& db, const Package& pkg, const std::string& v) {
  auto ver = FindVersion(db, pkg, v);
  if (!ver) throw HttpError(404, "Version '" + v + "' was not found");
  return *ver;
}

// ReadFile takes these columns by position, so a change of order or number here has to be made
// there too.
const char* kFileColumns =
    "id, version_id, subject, repo, path, sha1, md5, size, published, attrs, created";

// Expects a statement that Step has just placed on a row selected with kFileColumns.
File ReadFile(const Stmt& st) {
  return File{st.Int(0),  st.Int(1),  st.Text(2), st.Text(3),     st.Text(4),
              st.Text(5), st.Text(6), st.Int(7),  st.Int(8) != 0, ParseStoredObject(st.Text(9)),
              st.Text(10)};
}

// Looks a path up across the whole repository, not within one version. Upload relies on this to
// find a path that another version already holds.
std::optional<File> FindFile(Db& db, const std::string& s, const std::string& r,
                             const std::string& path) {
  auto st = db.Prepare(std::string("SELECT ") + kFileColumns +
                       " FROM ov_files WHERE subject = ? AND repo = ? AND path = ?");
  st->BindAll({s, r, path});
  if (!st->Step()) return std::nullopt;
  return ReadFile(*st);
}

std::vector<File> FilesOf(Db& db, int64_t versionId) {
  auto st = db.Prepare(std::string("SELECT ") + kFileColumns +
                       " FROM ov_files WHERE version_id = ? ORDER BY path");
  st->Bind(1, versionId);
  std::vector<File> files;
  while (st->Step()) files.push_back(ReadFile(*st));
  return files;
}

std::vector<std::string> VersionNames(Db& db, int64_t packageId) {
  auto st = db.Prepare("SELECT name FROM ov_versions WHERE package_id = ? ORDER BY id");
  st->Bind(1, packageId);
  std::vector<std::string> names;
  while (st->Step()) names.push_back(st->Text(0));
  return names;
}

Json PackageJson(Db& db, const Package& p) {
  Json j = {{"name", p.name}, {"repo", p.repo}, {"owner", p.subject}};
  // Client attributes are copied before the version list and the dates, so an attribute called
  // "created" or "versions" cannot hide the value from the database.
  for (const auto& [k, v] : p.attrs.items()) j[k] = v;
  auto versions = VersionNames(db, p.id);
  j["versions"] = versions;
  // Names come oldest first, so the last is the newest; with no versions the member is null.
  j["latest_version"] = versions.empty() ? Json() : Json(versions.back());
  j["created"] = p.created;
  j["updated"] = p.updated;
  return j;
}

Json VersionJson(const Version& v) {
  Json j = {
      {"name", v.name}, {"package", v.pkg.name}, {"repo", v.pkg.repo}, {"owner", v.pkg.subject}};
  for (const auto& [k, val] : v.attrs.items()) j[k] = val;
  j["published"] = v.published;
  j["created"] = v.created;
  j["updated"] = v.updated;
  return j;
}

Json FileJson(const File& f, const Version& v) {
  // Takes what follows the last slash: "pool/main/a.deb" gives "a.deb", and a path without a slash
  // is its own name.
  std::string name =
      f.path.substr(f.path.rfind('/') == std::string::npos ? 0 : f.path.rfind('/') + 1);
  Json j = {{"name", name},   {"path", f.path},     {"package", v.pkg.name},   {"version", v.name},
            {"repo", f.repo}, {"owner", f.subject}, {"created", f.created},    {"size", f.size},
            {"sha1", f.sha1}, {"md5", f.md5},       {"published", f.published}};
  for (const auto& [k, val] : f.attrs.items()) j[k] = val;
  return j;
}

// Members that a package or version body may set, besides its name.
Json Attributes(const Json& body) {
  Json attrs = Json::object();
  for (const auto& [k, v] : body.items()) {
    // The name has a column of its own. Keeping it among the attributes as well would store it
    // twice.
    if (k == "name") continue;
    // Only nested objects are refused; lists, numbers, texts and null are kept as sent.
    if (v.is_object()) throw HttpError(400, "Member '" + k + "' must not be an object");
    attrs[k] = v;
  }
  return attrs;
}

void Success(httplib::Response& res, int status = 200) {
  ReplyJson(res, status, Json{{"message", "success"}});
}

// Drops files of a version (all, or the unpublished ones) and frees their content. Lock held.
void DropFiles(Context& ctx, const std::vector<File>& files) {
  // The rows go first, so that these files no longer count as users of their content when the blob
  // store is asked to drop it.
  for (const auto& f : files)
    ctx.db.Prepare("DELETE FROM ov_files WHERE id = ?")->Bind(1, f.id).Step();
  for (const auto& f : files) ctx.blobs.DropIfUnused(f.sha1);
}

// ---- repositories ----

void Repos(Context& ctx, const httplib::Request& req, httplib::Response& res, const Reader* reader,
           const Segs& s) {
  // Held for the whole request, so the existence check and the insert or delete after it cannot be
  // split by another request.
  auto lock = ctx.db.Lock();
  if (s.size() == 2 && req.method == "GET") {
    auto st =
        ctx.db.Prepare("SELECT name, attrs, created FROM ov_repos WHERE subject = ? ORDER BY name");
    st->Bind(1, s[1]);
    Json list = Json::array();
    while (st->Step()) list.push_back(Json{{"name", st->Text(0)}, {"owner", s[1]}});
    return ReplyJson(res, 200, list);
  }
  if (s.size() != 3) throw HttpError(404, "No such endpoint");
  const std::string &subject = s[1], &repo = s[2];
  if (req.method == "POST") {
    CheckName("Repository", subject);
    CheckName("Repository", repo);
    Json body = ParseObject(ReadSmallBody(req, reader), true);
    if (RepoExists(ctx.db, subject, repo))
      throw HttpError(409, "Repo '" + repo + "' already exists");
    Json attrs = Attributes(body);
    ctx.db.Prepare("INSERT INTO ov_repos(subject, name, attrs, created) VALUES(?, ?, ?, ?)")
        ->BindAll({subject, repo, DumpJson(attrs), NowIso()})
        .Step();
    Json j = {{"name", repo}, {"owner", subject}};
    for (const auto& [k, v] : attrs.items()) j[k] = v;
    return ReplyJson(res, 201, j);
  }
  if (req.method == "GET" || req.method == "HEAD") {
    auto st = ctx.db.Prepare("SELECT attrs, created FROM ov_repos WHERE subject = ? AND name = ?");
    st->BindAll({subject, repo});
    if (!st->Step()) throw HttpError(404, "Repo '" + repo + "' was not found");
    Json j = {{"name", repo}, {"owner", subject}};
    Json attrs = ParseStoredObject(st->Text(0));
    for (const auto& [k, v] : attrs.items()) j[k] = v;
    j["created"] = st->Text(1);
    return ReplyJson(res, 200, j);
  }
  if (req.method == "DELETE") {
    RequireRepo(ctx.db, subject, repo);
    // Everything in the repository goes with it: packages, versions, files, entitlements.
    auto st = ctx.db.Prepare("SELECT DISTINCT sha1 FROM ov_files WHERE subject = ? AND repo = ?");
    st->BindAll({subject, repo});
    // Collected before the delete, because the rows that name the content are gone afterwards.
    std::vector<std::string> hashes;
    while (st->Step()) hashes.push_back(st->Text(0));
    // Ends the select before the transaction starts deleting from the table it reads.
    st.reset();
    std::string repoScope = "repos/" + subject + "/" + repo;
    // The closing slash matters for the prefix match below: without it, deleting repository
    // "tools" would also match the scopes of "tools2".
    std::string pkgScopes = "packages/" + subject + "/" + repo + "/";
    {
      Transaction tx(ctx.db);
      ctx.db.Prepare("DELETE FROM ov_packages WHERE subject = ? AND repo = ?")
          ->BindAll({subject, repo})
          .Step();
      ctx.db.Prepare("DELETE FROM ov_files WHERE subject = ? AND repo = ?")
          ->BindAll({subject, repo})
          .Step();
      // Compares a cut-off prefix rather than using LIKE, in which "%" and "_" inside a name would
      // act as wildcards.
      ctx.db
          .Prepare("DELETE FROM ov_entitlements WHERE scope = ? OR substr(scope, 1, length(?)) = ?")
          ->BindAll({repoScope, pkgScopes, pkgScopes})
          .Step();
      ctx.db.Prepare("DELETE FROM ov_repos WHERE subject = ? AND name = ?")
          ->BindAll({subject, repo})
          .Step();
      tx.Commit();
    }
    // Content is dropped only after the commit. If a statement in the transaction throws, no file
    // row is left pointing at content that has been removed.
    for (const auto& h : hashes) ctx.blobs.DropIfUnused(h);
    return Success(res);
  }
  throw HttpError(405, "Method not allowed");
}

// ---- packages and versions ----

void CreatePackage(Context& ctx, const httplib::Request& req, httplib::Response& res,
                   const Reader* reader, const std::string& subject, const std::string& repo) {
  // Runs under the lock taken in Packages, so no other request can create the same name between
  // the check and the insert.
  Json body = ParseObject(ReadSmallBody(req, reader), false);
  if (!body.contains("name") || !body["name"].is_string())
    throw HttpError(400, "The package needs a name");
  std::string name = body["name"];
  CheckName("Package", name);
  Json attrs = Attributes(body);
  RequireRepo(ctx.db, subject, repo);
  if (FindPackage(ctx.db, subject, repo, name))
    throw HttpError(409, "Package '" + name + "' already exists");
  std::string now = NowIso();
  ctx.db
      .Prepare(
          "INSERT INTO ov_packages(subject, repo, name, attrs, created, updated) "
          "VALUES(?,?,?,?,?,?)")
      ->BindAll({subject, repo, name, DumpJson(attrs), now, now})
      .Step();
  // Reads the row back so the answer shows what was stored. The lookup cannot come up empty, since
  // the insert was made under the same lock.
  ReplyJson(res, 201, PackageJson(ctx.db, *FindPackage(ctx.db, subject, repo, name)));
}

// Shared by the versions route and Upload. The caller holds the lock and has made sure that the
// name is free. A new version starts unpublished, and its package's "updated" time moves with it.
Version CreateVersionRow(Context& ctx, const Package& pkg, const std::string& name,
                         const Json& attrs) {
  CheckName("Version", name);
  // FindVersion treats this word as an alias, so a version stored under it could not be looked up
  // by name.
  if (name == "_latest") throw HttpError(400, "\"_latest\" is not a version name");
  std::string now = NowIso();
  ctx.db
      .Prepare(
          "INSERT INTO ov_versions(package_id, name, attrs, published, created, updated) "
          "VALUES(?,?,?,0,?,?)")
      ->BindAll({pkg.id, name, DumpJson(attrs), now, now})
      .Step();
  ctx.db.Prepare("UPDATE ov_packages SET updated = ? WHERE id = ?")->BindAll({now, pkg.id}).Step();
  return *FindVersion(ctx.db, pkg, name);
}

void PackagesRoute(Context& ctx, const httplib::Request& req, httplib::Response& res,
                   const Reader* reader, const Segs& s);

void Packages(Context& ctx, const httplib::Request& req, httplib::Response& res,
              const Reader* reader, const Segs& s) {
  // Taken once here so that PackagesRoute can return or throw from any branch, and call
  // Entitlements, which expects the lock to be held already.
  auto lock = ctx.db.Lock();
  PackagesRoute(ctx, req, res, reader, s);
}

void Entitlements(Context& ctx, const httplib::Request& req, httplib::Response& res,
                  const Reader* reader, const std::string& scope, const Segs& rest);

// Goes by the number of segments: 3 is the package list, 4 a package, 5 and more its versions,
// logs or entitlements, 6 one version, and 7 its files or entitlements. Each branch returns or
// throws, so code further down can rely on the segments it indexes.
void PackagesRoute(Context& ctx, const httplib::Request& req, httplib::Response& res,
                   const Reader* reader, const Segs& s) {
  const std::string& m = req.method;
  bool get = m == "GET" || m == "HEAD";
  if (s.size() < 3) throw HttpError(404, "No such endpoint");
  const std::string &subject = s[1], &repo = s[2];
  if (s.size() == 3) {
    if (m == "POST") return CreatePackage(ctx, req, res, reader, subject, repo);
    if (get) {
      RequireRepo(ctx.db, subject, repo);
      auto st = ctx.db.Prepare(
          "SELECT name FROM ov_packages WHERE subject = ? AND repo = ? ORDER BY name");
      st->BindAll({subject, repo});
      Json list = Json::array();
      while (st->Step()) list.push_back(Json{{"name", st->Text(0)}});
      return ReplyJson(res, 200, list);
    }
    throw HttpError(405, "Method not allowed");
  }
  Package pkg = RequirePackage(ctx.db, subject, repo, s[3]);
  // This text is the key under which entitlements are stored. RequireScope splits it again and
  // AccessKeyMayDownload builds the same text, so the three must change together.
  std::string pkgScope = "packages/" + subject + "/" + repo + "/" + pkg.name;
  if (s.size() == 4) {
    if (get) return ReplyJson(res, 200, PackageJson(ctx.db, pkg));
    if (m == "PATCH") {
      Json body = ParseObject(ReadSmallBody(req, reader), true);
      // Sending the name is allowed as long as it is unchanged, so a client can send back a
      // package as it was read.
      if (body.contains("name") && body["name"] != pkg.name)
        throw HttpError(400, "A package cannot be renamed");
      Json changes = Attributes(body);
      // Merges into the stored attributes: members that are not sent keep their value, and a
      // member sent as null is stored as null, not removed.
      for (const auto& [k, v] : changes.items()) pkg.attrs[k] = v;
      ctx.db.Prepare("UPDATE ov_packages SET attrs = ?, updated = ? WHERE id = ?")
          ->BindAll({DumpJson(pkg.attrs), NowIso(), pkg.id})
          .Step();
      return ReplyJson(res, 200,
                       PackageJson(ctx.db, *FindPackage(ctx.db, subject, repo, pkg.name)));
    }
    if (m == "DELETE") {
      std::vector<File> files;
      for (const auto& v : VersionNames(ctx.db, pkg.id)) {
        // The names were read under the lock still held, so each version is found and the result
        // can be used without a check.
        auto more = FilesOf(ctx.db, FindVersion(ctx.db, pkg, v)->id);
        files.insert(files.end(), more.begin(), more.end());
      }
      {
        Transaction tx(ctx.db);
        ctx.db.Prepare("DELETE FROM ov_packages WHERE id = ?")->Bind(1, pkg.id).Step();
        // Removes the package's own entitlements and those of its versions. Comparing one
        // character more than the scope, with a slash at the end, leaves package "app2" alone when
        // "app" is deleted.
        ctx.db
            .Prepare(
                "DELETE FROM ov_entitlements WHERE scope = ? OR substr(scope, 1, length(?) + 1) = "
                "? || '/'")
            ->BindAll({pkgScope, pkgScope, pkgScope})
            .Step();
        tx.Commit();
      }
      for (const auto& f : files) ctx.blobs.DropIfUnused(f.sha1);
      return Success(res);
    }
    throw HttpError(405, "Method not allowed");
  }
  const std::string& what = s[4];
  if (what == "entitlements")
    return Entitlements(ctx, req, res, reader, pkgScope, Segs(s.begin() + 5, s.end()));
  if (what == "logs") {
    if (!get) throw HttpError(405, "Method not allowed");
    if (s.size() == 5) {
      // Logs are not stored as files. Each day that has at least one download appears as one file
      // name, grouped by the first ten characters of the time.
      auto st = ctx.db.Prepare(
          "SELECT substr(at, 1, 10) AS day, count(*) FROM ov_logs WHERE subject = ? AND repo = ? "
          "AND package = ? "
          "GROUP BY day ORDER BY day");
      st->BindAll({subject, repo, pkg.name});
      Json list = Json::array();
      while (st->Step()) {
        list.push_back(Json{{"name", "downloads-" + st->Text(0) + ".csv"},
                            {"date", st->Text(0)},
                            {"downloads", st->Int(1)}});
      }
      return ReplyJson(res, 200, list);
    }
    if (s.size() != 6) throw HttpError(404, "No such log");
    const std::string& name = s[5];
    // "downloads-" has 10 characters and ".csv" has 4, so a length of 24 leaves exactly 10 for the
    // day, which substr(10, 10) cuts out below. The text of the day is not checked here; a wrong
    // one matches no rows and ends in the 404.
    if (!StartsWith(name, "downloads-") || !EndsWith(name, ".csv") || name.size() != 24) {
      throw HttpError(404, "No such log: " + name);
    }
    auto st = ctx.db.Prepare(
        "SELECT at, client, path FROM ov_logs WHERE subject = ? AND repo = ? AND package = ? AND "
        "substr(at, 1, 10) = ? "
        "ORDER BY id");
    st->BindAll({subject, repo, pkg.name, name.substr(10, 10)});
    std::string csv = "time,client,path\n";
    bool any = false;
    while (st->Step()) {
      any = true;
      csv += st->Text(0) + "," + st->Text(1) + "," + st->Text(2) + "\n";
    }
    if (!any) throw HttpError(404, "No such log: " + name);
    res.status = 200;
    res.set_content(csv, "text/csv");
    return;
  }
  if (what != "versions") throw HttpError(404, "No such endpoint");
  if (s.size() == 5) {
    if (m != "POST") throw HttpError(405, "Method not allowed");
    Json body = ParseObject(ReadSmallBody(req, reader), false);
    if (!body.contains("name") || !body["name"].is_string())
      throw HttpError(400, "The version needs a name");
    std::string name = body["name"];
    // For "_latest" the lookup finds the newest version, which would give a misleading 409. It is
    // let through here so that CreateVersionRow can refuse it with a 400.
    if (FindVersion(ctx.db, pkg, name) && name != "_latest")
      throw HttpError(409, "Version '" + name + "' already exists");
    return ReplyJson(res, 201, VersionJson(CreateVersionRow(ctx, pkg, name, Attributes(body))));
  }
  Version ver = RequireVersion(ctx.db, pkg, s[5]);
  // Built from the name found, not from the one in the address. An entitlement made through
  // "_latest" thus belongs to the version that was newest then and does not move on to later ones.
  std::string verScope = pkgScope + "/versions/" + ver.name;
  if (s.size() == 6) {
    if (get) return ReplyJson(res, 200, VersionJson(ver));
    if (m == "PATCH") {
      Json body = ParseObject(ReadSmallBody(req, reader), true);
      if (body.contains("name") && body["name"] != ver.name)
        throw HttpError(400, "A version cannot be renamed");
      Json changes = Attributes(body);
      for (const auto& [k, v] : changes.items()) ver.attrs[k] = v;
      ctx.db.Prepare("UPDATE ov_versions SET attrs = ?, updated = ? WHERE id = ?")
          ->BindAll({DumpJson(ver.attrs), NowIso(), ver.id})
          .Step();
      return ReplyJson(res, 200, VersionJson(*FindVersion(ctx.db, pkg, ver.name)));
    }
    if (m == "DELETE") {
      // Read before the version is deleted, for the hashes that are released after the commit.
      auto files = FilesOf(ctx.db, ver.id);
      {
        Transaction tx(ctx.db);
        ctx.db.Prepare("DELETE FROM ov_versions WHERE id = ?")->Bind(1, ver.id).Step();
        ctx.db.Prepare("DELETE FROM ov_entitlements WHERE scope = ?")->Bind(1, verScope).Step();
        tx.Commit();
      }
      for (const auto& f : files) ctx.blobs.DropIfUnused(f.sha1);
      return Success(res);
    }
    throw HttpError(405, "Method not allowed");
  }
  if (s.size() == 7 && s[6] == "files" && get) {
    Json list = Json::array();
    for (const auto& f : FilesOf(ctx.db, ver.id)) list.push_back(FileJson(f, ver));
    return ReplyJson(res, 200, list);
  }
  // Shorter paths have returned or thrown above, so a seventh segment exists here.
  if (s[6] == "entitlements")
    return Entitlements(ctx, req, res, reader, verScope, Segs(s.begin() + 7, s.end()));
  throw HttpError(404, "No such endpoint");
}

// ---- files ----

// PUT content/S/R/P/V/path;publish=1;override=1;explode=1;deb_...: the version is made when
// missing.
void Upload(Context& ctx, const httplib::Request& req, httplib::Response& res, const Reader* reader,
            const Segs& s, const ServicePath& sp) {
  // Six segments are the least: the word "content", four names and one path segment. The remaining
  // segments are joined to form the path.
  if (s.size() < 6 || sp.trailingSlash)
    throw HttpError(400, "Expected content/subject/repo/package/version/path");
  const std::string &subject = s[1], &repo = s[2], &pkgName = s[3], &verName = s[4];
  std::string path;
  for (size_t i = 5; i < s.size(); ++i) path += (path.empty() ? "" : "/") + s[i];
  bool publish = false, override = false, explode = false;
  Json attrs = Json::object();
  for (const auto& [k, v] : sp.matrix) {
    if (k == "publish") {
      // Any value other than "1" or "true" switches the flag off and is not an error. An unknown
      // parameter name is refused below.
      publish = v == "1" || v == "true";
    } else if (k == "override") {
      override = v == "1" || v == "true";
    } else if (k == "explode") {
      explode = v == "1" || v == "true";
    } else if (k == "deb_distribution" || k == "deb_component" || k == "deb_architecture") {
      attrs[k] = v;
    } else {
      throw HttpError(400, "Unknown parameter '" + k + "'");
    }
  }
  {
    // Refuse early, before the body is read, when the package is missing.
    auto lock = ctx.db.Lock();
    // The lock is released at the end of this block, so a slow upload does not hold up other
    // requests while its body is read.
    RequirePackage(ctx.db, subject, repo, pkgName);
  }
  // Checksums are compared as text, so one sent in upper case is brought to lower case first.
  std::string wantSha1 =
      req.has_header("X-Checksum-Sha1") ? ToLower(req.get_header_value("X-Checksum-Sha1")) : "";
  auto pending = ctx.blobs.Begin();
  // The result of each write goes back to the reader and is also kept here, so that a failed write
  // ends in a 500 and a cut-off body is not stored as a complete file.
  bool written = true;
  ReadBody(reader,
           [&](const char* data, size_t len) { return written = pending->Write(data, len); });
  if (!written) throw HttpError(500, "Cannot store the upload");
  BlobInfo blob = pending->Finish();
  // Tested before any row is touched, so a mismatch leaves the version and any older file as they
  // were.
  if (!wantSha1.empty() && wantSha1 != blob.sha1)
    throw HttpError(409, "Checksum mismatch for '" + path + "'");

  std::vector<std::pair<std::string, BlobInfo>> entries;  // path -> content
  // Runs parallel to entries: parts[i] holds the content of entries[i]. It stays empty for a plain
  // upload, whose content is in pending.
  std::vector<std::unique_ptr<PendingBlob>> parts;
  if (explode) {
    for (auto& entry : ExplodeArchive(ctx.blobs, pending->Path(), blob.size)) {
      // Entries land in the directory of the archive itself: for "pool/a/all.zip" the entry
      // "x.deb" becomes "pool/a/x.deb". An archive at the top level adds no directory.
      std::string dir =
          path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
      entries.emplace_back(dir + entry.path, entry.info);
      parts.push_back(std::move(entry.blob));
    }
  } else {
    entries.emplace_back(path, blob);
  }

  auto lock = ctx.db.Lock();
  // Looked up again, because the package may have been deleted while the body was read without the
  // lock.
  Package pkg = RequirePackage(ctx.db, subject, repo, pkgName);
  std::set<std::string> released;
  {
    Transaction tx(ctx.db);
    auto ver = FindVersion(ctx.db, pkg, verName);
    // Made inside the transaction, so a conflict found below does not leave an empty version
    // behind.
    if (!ver) ver = CreateVersionRow(ctx, pkg, verName, Json::object());
    for (const auto& [p, info] : entries) {
      // The old row may belong to another version of the repository. With override it is removed
      // from there, and its hash is remembered until the commit.
      if (auto old = FindFile(ctx.db, subject, repo, p)) {
        if (!override)
          throw HttpError(
              409, "Unable to upload files: An artifact with the path '" + p + "' already exists");
        ctx.db.Prepare("DELETE FROM ov_files WHERE id = ?")->Bind(1, old->id).Step();
        released.insert(old->sha1);
      }
    }
    if (explode) {
      // Content is put in its final place before the rows that name it are inserted.
      for (size_t i = 0; i < parts.size(); ++i) ctx.blobs.Commit(*parts[i], entries[i].second);
    } else {
      ctx.blobs.Commit(*pending, blob);
    }
    for (const auto& [p, info] : entries) {
      ctx.db
          .Prepare(
              "INSERT INTO ov_files(version_id, subject, repo, path, sha1, md5, size, published, "
              "attrs, created) "
              "VALUES(?,?,?,?,?,?,?,?,?,?)")
          ->BindAll({ver->id, subject, repo, p, info.sha1, info.md5, info.size,
                     int64_t{publish ? 1 : 0}, DumpJson(attrs), NowIso()})
          .Step();
    }
    // Marks the version and, through the insert above, the files of this upload. Files uploaded
    // earlier without the flag stay unpublished until Publish is called.
    if (publish)
      ctx.db.Prepare("UPDATE ov_versions SET published = 1 WHERE id = ?")->Bind(1, ver->id).Step();
    tx.Commit();
  }
  // If the new file has the same content as the one it replaced, the new row still uses the hash
  // and the content stays.
  for (const auto& h : released) ctx.blobs.DropIfUnused(h);
  Success(res, 201);
}

// POST content/S/R/P/V/publish, with an optional {"discard": true} to drop unpublished files
// instead.
void Publish(Context& ctx, const httplib::Request& req, httplib::Response& res,
             const Reader* reader, const Segs& s) {
  Json body = ParseObject(ReadSmallBody(req, reader), true);
  // Accepts the text "true" as well as the JSON value. Anything else, or no body, means publish.
  bool discard = body.contains("discard") && (body["discard"] == true || body["discard"] == "true");
  auto lock = ctx.db.Lock();
  Package pkg = RequirePackage(ctx.db, s[1], s[2], s[3]);
  Version ver = RequireVersion(ctx.db, pkg, s[4]);
  std::vector<File> pending;
  for (const auto& f : FilesOf(ctx.db, ver.id)) {
    // Gathered before the update below, because the answer reports how many files were changed or
    // dropped, not how many the version has.
    if (!f.published) pending.push_back(f);
  }
  if (discard) {
    DropFiles(ctx, pending);
  } else {
    ctx.db.Prepare("UPDATE ov_files SET published = 1 WHERE version_id = ?")
        ->Bind(1, ver.id)
        .Step();
    ctx.db.Prepare("UPDATE ov_versions SET published = 1, updated = ? WHERE id = ?")
        ->BindAll({NowIso(), ver.id})
        .Step();
  }
  ReplyJson(res, 200, Json{{"files", pending.size()}});
}

// ---- entitlements ----

// The scope must exist; the caller holds the lock.
void RequireScope(Context& ctx, const std::string& scope) {
  // Gives 3 parts for a repository scope, 4 for a package and 6 for a version, whose name is then
  // at index 5. The callers build these texts, so the indexes exist.
  auto s = Split(scope, '/');
  if (s[0] == "repos") return RequireRepo(ctx.db, s[1], s[2]);
  Package pkg = RequirePackage(ctx.db, s[1], s[2], s[3]);
  if (s.size() > 5) RequireVersion(ctx.db, pkg, s[5]);
}

std::vector<std::string> KeyList(const Json& keys, const std::string& subject, Db& db) {
  std::vector<std::string> out;
  if (!keys.is_array()) throw HttpError(400, "\"download_keys\" must be a list");
  for (const auto& k : keys) {
    if (!k.is_string()) throw HttpError(400, "\"download_keys\" must be a list of names");
    // A key may be listed only if it belongs to the user or organization that owns the scope; the
    // owner column holds the kind and the name together.
    auto st = db.Prepare("SELECT 1 FROM ov_access_keys WHERE id = ? AND (owner = ? OR owner = ?)");
    st->BindAll({k.get<std::string>(), "users/" + subject, "orgs/" + subject});
    if (!st->Step())
      throw HttpError(400, "Download key '" + k.get<std::string>() + "' was not found");
    out.push_back(k);
  }
  return out;
}

// Column numbers follow the select list in Entitlements, in which the scope comes before the
// access. The statement must be on a row.
Json EntitlementJson(const Stmt& st) {
  return Json{{"id", st.Text(0)},
              {"access", st.Text(2)},
              {"download_keys", Json::parse(st.Text(3), nullptr, false)},
              {"path", st.Text(4)},
              {"scope", st.Text(1)},
              {"created", st.Text(5)}};
}

// Serves repository, package and version scopes alike; rest is what follows "entitlements" in the
// path. The caller must hold the database lock, since none is taken here.
void Entitlements(Context& ctx, const httplib::Request& req, httplib::Response& res,
                  const Reader* reader, const std::string& scope, const Segs& rest) {
  RequireScope(ctx, scope);
  const std::string& m = req.method;
  std::string subject = Split(scope, '/')[1];
  auto check = [&](const Json& body, bool create) {
    if (body.contains("access")) {
      if (body["access"] != "r" && body["access"] != "rw")
        throw HttpError(400, "\"access\" must be \"r\" or \"rw\"");
    } else if (create) {
      throw HttpError(400, "\"access\" is mandatory");
    }
    if (body.contains("path") && !body["path"].is_string())
      throw HttpError(400, "\"path\" must be a text");
  };
  const char* cols = "SELECT id, scope, access, keys, path, created FROM ov_entitlements";
  if (rest.empty()) {
    if (m == "GET" || m == "HEAD") {
      auto st = ctx.db.Prepare(std::string(cols) + " WHERE scope = ? ORDER BY created, id");
      st->Bind(1, scope);
      Json list = Json::array();
      while (st->Step()) list.push_back(EntitlementJson(*st));
      return ReplyJson(res, 200, list);
    }
    if (m != "POST") throw HttpError(405, "Method not allowed");
    Json body = ParseObject(ReadSmallBody(req, reader), false);
    check(body, true);
    // Without a list the entitlement is stored with no keys, and so lets no access key download
    // until one is added.
    auto keys = KeyList(body.value("download_keys", Json::array()), subject, ctx.db);
    std::string id = RandomHex(20);
    ctx.db
        .Prepare(
            "INSERT INTO ov_entitlements(id, scope, access, keys, path, created) "
            "VALUES(?,?,?,?,?,?)")
        ->BindAll({id, scope, body["access"].get<std::string>(), DumpJson(keys),
                   body.value("path", std::string()), NowIso()})
        .Step();
    auto st = ctx.db.Prepare(std::string(cols) + " WHERE id = ?");
    st->Bind(1, id);
    st->Step();
    return ReplyJson(res, 201, EntitlementJson(*st));
  }
  if (rest.size() != 1) throw HttpError(404, "No such endpoint");
  auto find = [&] {
    // Asks for the scope as well, so an id that belongs to another package or repository is
    // answered with 404 under this address.
    auto st = ctx.db.Prepare(std::string(cols) + " WHERE id = ? AND scope = ?");
    st->BindAll({rest[0], scope});
    if (!st->Step()) throw HttpError(404, "Entitlement '" + rest[0] + "' was not found");
    return st;
  };
  auto st = find();
  if (m == "GET" || m == "HEAD") return ReplyJson(res, 200, EntitlementJson(*st));
  if (m == "DELETE") {
    // The id alone is enough, since find has already shown that it belongs to this scope.
    ctx.db.Prepare("DELETE FROM ov_entitlements WHERE id = ?")->Bind(1, rest[0]).Step();
    return Success(res);
  }
  if (m != "PATCH") throw HttpError(405, "Method not allowed");
  Json body = ParseObject(ReadSmallBody(req, reader), true);
  check(body, false);
  // Copied out of the row before the statement is closed for the update. The copy supplies the
  // value for each member the body does not send.
  Json current = EntitlementJson(*st);
  st.reset();
  std::string access = body.value("access", current["access"].get<std::string>());
  std::string path = body.value("path", current["path"].get<std::string>());
  Json keys = body.contains("download_keys") ? Json(KeyList(body["download_keys"], subject, ctx.db))
                                             : current["download_keys"];
  ctx.db.Prepare("UPDATE ov_entitlements SET access = ?, keys = ?, path = ? WHERE id = ?")
      ->BindAll({access, DumpJson(keys), path, rest[0]})
      .Step();
  ReplyJson(res, 200, EntitlementJson(*find()));
}

// ---- access keys ----

bool ValidCidr(const std::string& c) {
  auto slash = c.find('/');
  // Without a slash the position is npos, and substr then takes the whole text as the address.
  std::string ip = c.substr(0, slash);
  auto parts = Split(ip, '.');
  if (parts.size() != 4) return false;
  for (const auto& p : parts) {
    // The length and digit tests come before stoi, which would throw on text without digits or on
    // a number too large for int.
    if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(p) > 255) {
      return false;
    }
  }
  if (slash == std::string::npos) return true;
  std::string bits = c.substr(slash + 1);
  // At most two digits and no more than 32, so "/33" is refused. InRange converts this part
  // without testing it again and depends on the check made here.
  return !bits.empty() && bits.size() <= 2 &&
         bits.find_first_not_of("0123456789") == std::string::npos && std::stoi(bits) <= 32;
}

// The members of an access key that are kept (everything but id and password), checked.
Json KeyAttributes(const Json& body, Json attrs) {
  if (body.contains("expiry")) {
    const Json& e = body["expiry"];
    // An empty text passes too, since it holds no character that is not a digit, and it later
    // means that the key does not expire.
    bool ok = e.is_number_integer() || (e.is_string() && e.get<std::string>().find_first_not_of(
                                                             "0123456789") == std::string::npos);
    if (!ok) throw HttpError(400, "\"expiry\" must be milliseconds since the epoch");
    attrs["expiry"] = e;
  }
  if (body.contains("existence_check")) {
    const Json& x = body["existence_check"];
    if (!x.is_object() || !x.contains("url") || !x["url"].is_string()) {
      throw HttpError(400, "\"existence_check\" needs a \"url\"");
    }
    attrs["existence_check"] = x;
  }
  for (const char* list : {"white_cidrs", "black_cidrs"}) {
    if (!body.contains(list)) continue;
    if (!body[list].is_array())
      throw HttpError(400, std::string("\"") + list + "\" must be a list");
    for (const auto& c : body[list]) {
      // One bad range refuses the whole request before the list is stored. An empty list is
      // accepted.
      if (!c.is_string() || !ValidCidr(c.get<std::string>())) {
        throw HttpError(400, std::string("\"") + list +
                                 "\" holds an address range that is not valid: " + c.dump());
      }
    }
    attrs[list] = body[list];
  }
  return attrs;
}

std::string HashKeyPassword(Context& ctx, const std::string& owner, const std::string& id,
                            const std::string& password) {
  // The owner and id are part of the signed text, so the same password gives different hashes for
  // different keys. A login computes the hash again and compares it, so changing this format makes
  // the stored hashes useless.
  return ctx.auth.Sign("download-key:" + owner + ":" + id + ":" + password);
}

Json AccessKeyJson(const std::string& owner, const std::string& id, const Json& attrs) {
  // For owner "users/ann" and id "ci" the username is "ci@ann", the form that AccessKeyMayDownload
  // takes apart again.
  Json j = {{"id", id}, {"username", id + "@" + Split(owner, '/')[1]}};
  for (const auto& [k, v] : attrs.items()) j[k] = v;
  return j;
}

void AccessKeys(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const Reader* reader, const Segs& s) {
  if (s.size() < 3 || s[2] != "download_keys") throw HttpError(404, "No such endpoint");
  std::string owner = s[0] + "/" + s[1];
  const std::string& m = req.method;
  auto lock = ctx.db.Lock();
  if (s.size() == 3) {
    if (m == "GET" || m == "HEAD") {
      auto st = ctx.db.Prepare("SELECT id, attrs FROM ov_access_keys WHERE owner = ? ORDER BY id");
      st->Bind(1, owner);
      Json list = Json::array();
      while (st->Step())
        list.push_back(AccessKeyJson(owner, st->Text(0), ParseStoredObject(st->Text(1))));
      return ReplyJson(res, 200, list);
    }
    if (m != "POST") throw HttpError(405, "Method not allowed");
    Json body = ParseObject(ReadSmallBody(req, reader), false);
    if (!body.contains("id") || !body["id"].is_string())
      throw HttpError(400, "The key needs an \"id\"");
    std::string id = body["id"];
    CheckName("Key", id);
    // The username joins id and owner with this character, so an id that contained one could not
    // be told from its owner reliably.
    if (id.find('@') != std::string::npos)
      throw HttpError(400, "Key name holds a character that is not allowed");
    auto st = ctx.db.Prepare("SELECT 1 FROM ov_access_keys WHERE owner = ? AND id = ?");
    st->BindAll({owner, id});
    if (st->Step()) throw HttpError(409, "Download key '" + id + "' already exists");
    Json attrs = KeyAttributes(body, Json::object());
    // Only a hash of the password is kept; a generated one is shown once, in this answer.
    std::string password = body.contains("password") && body["password"].is_string()
                               ? body["password"].get<std::string>()
                               : "";
    // A password that is missing, empty or not a text counts as not given.
    bool generated = password.empty();
    if (generated) password = RandomHex(16);
    ctx.db
        .Prepare(
            "INSERT INTO ov_access_keys(owner, id, password_hash, attrs, created) "
            "VALUES(?,?,?,?,?)")
        ->BindAll({owner, id, HashKeyPassword(ctx, owner, id, password), DumpJson(attrs), NowIso()})
        .Step();
    Json answer = AccessKeyJson(owner, id, attrs);
    if (generated) answer["password"] = password;
    return ReplyJson(res, 201, answer);
  }
  if (s.size() != 4) throw HttpError(404, "No such endpoint");
  const std::string& id = s[3];
  auto st = ctx.db.Prepare("SELECT attrs FROM ov_access_keys WHERE owner = ? AND id = ?");
  st->BindAll({owner, id});
  if (!st->Step()) throw HttpError(404, "Download key '" + id + "' was not found");
  Json attrs = ParseStoredObject(st->Text(0));
  // Closes the read, as the same table is changed below.
  st.reset();
  if (m == "GET" || m == "HEAD") return ReplyJson(res, 200, AccessKeyJson(owner, id, attrs));
  if (m == "DELETE") {
    ctx.db.Prepare("DELETE FROM ov_access_keys WHERE owner = ? AND id = ?")
        ->BindAll({owner, id})
        .Step();
    return Success(res);
  }
  if (m != "PATCH") throw HttpError(405, "Method not allowed");
  Json body = ParseObject(ReadSmallBody(req, reader), true);
  // The id is hashed into the password and listed by name in entitlements, both of which a rename
  // would break.
  if (body.contains("id") && body["id"] != id) throw HttpError(400, "A key cannot be renamed");
  attrs = KeyAttributes(body, attrs);
  ctx.db.Prepare("UPDATE ov_access_keys SET attrs = ? WHERE owner = ? AND id = ?")
      ->BindAll({DumpJson(attrs), owner, id})
      .Step();
  // Only a text that is not empty replaces the password. Otherwise the old hash stays in force
  // while the other members change.
  if (body.contains("password") && body["password"].is_string() &&
      !body["password"].get<std::string>().empty()) {
    ctx.db.Prepare("UPDATE ov_access_keys SET password_hash = ? WHERE owner = ? AND id = ?")
        ->BindAll({HashKeyPassword(ctx, owner, id, body["password"]), owner, id})
        .Step();
  }
  ReplyJson(res, 200, AccessKeyJson(owner, id, attrs));
}

// ---- signed addresses, signatures ----

std::string JoinFrom(const Segs& s, size_t from) {
  std::string out;
  for (size_t i = from; i < s.size(); ++i) out += (out.empty() ? "" : "/") + s[i];
  return out;
}

// The address of a file that needs no credentials until expiry (seconds since the epoch).
std::string SignedUrl(Context& ctx, const std::string& subject, const std::string& repo,
                      const std::string& path, int64_t expiry) {
  // The signature covers the plain path and the expiry, not the encoded address.
  // HandleOventoSigned rebuilds the same text from the request, so a change to its form has to be
  // made in both places.
  std::string target = subject + "/" + repo + "/" + path;
  return ctx.origin + kOventoSignedPrefix + PercentEncode(target, true) +
         "?expiry=" + std::to_string(expiry) +
         "&signature=" + ctx.auth.Sign("signed-url:" + target + ":" + std::to_string(expiry));
}

void SignUrl(Context& ctx, const httplib::Request& req, httplib::Response& res,
             const Reader* reader, const Segs& s) {
  if (s.size() < 4) throw HttpError(400, "Expected signed_url/subject/repo/path");
  Json body = ParseObject(ReadSmallBody(req, reader), true);
  std::string path = JoinFrom(s, 3);
  int64_t now = NowSeconds();
  int64_t expiry = now + ctx.opts.signedUrlTtlSeconds;
  auto number = [&](const char* key) -> int64_t {
    const Json& v = body[key];
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<int64_t>();
    // At most 18 digits are taken, which fit in 64 bits, so stoll cannot overflow.
    if (v.is_string() && !v.get<std::string>().empty() && v.get<std::string>().size() < 19 &&
        v.get<std::string>().find_first_not_of("0123456789") == std::string::npos) {
      return std::stoll(v.get<std::string>());
    }
    throw HttpError(400, std::string("\"") + key + "\" must be a whole number");
  };
  // A duration wins if both members are sent; with neither, the server's default lifetime applies.
  if (body.contains("valid_for_secs")) {
    expiry = now + number("valid_for_secs");
  } else if (body.contains("expiry")) {
    // The division drops the fraction: 5999 milliseconds become second 5.
    expiry = number("expiry") / 1000;  // milliseconds since the epoch
  }
  // A duration of 0 gives an expiry equal to now and is refused as well.
  if (expiry <= now) throw HttpError(400, "The expiry lies in the past");
  auto lock = ctx.db.Lock();
  RequireRepo(ctx.db, s[1], s[2]);
  if (!FindFile(ctx.db, s[1], s[2], path))
    throw HttpError(404, "File '" + path + "' was not found");
  ReplyJson(res, 200,
            Json{{"url", SignedUrl(ctx, s[1], s[2], path, expiry)}, {"expiry", expiry * 1000}});
}

// Adds (or replaces) the signature file of a file beside it. Lock held.
void SignFile(Context& ctx, const File& f) {
  auto sig = ctx.blobs.Begin();
  std::string text = SignatureFor(ctx, ctx.blobs.PathOf(f.sha1));
  sig->Write(text.data(), text.size());
  BlobInfo info = sig->Finish();
  std::string sigPath = f.path + ".asc";
  std::optional<std::string> released;
  // Signing again replaces the earlier signature; its hash is remembered until the new row exists.
  if (auto old = FindFile(ctx.db, f.subject, f.repo, sigPath)) {
    ctx.db.Prepare("DELETE FROM ov_files WHERE id = ?")->Bind(1, old->id).Step();
    released = old->sha1;
  }
  ctx.blobs.Commit(*sig, info);
  ctx.db
      .Prepare(
          "INSERT INTO ov_files(version_id, subject, repo, path, sha1, md5, size, published, "
          "attrs, created) "
          "VALUES(?,?,?,?,?,?,?,?,?,?)")
      ->BindAll({f.versionId, f.subject, f.repo, sigPath, info.sha1, info.md5, info.size,
                 int64_t{f.published ? 1 : 0}, "{}", NowIso()})
      .Step();
  // If the new signature has the same content as the old one, the row just inserted uses it, so it
  // must not be offered for removal.
  if (released && *released != info.sha1) ctx.blobs.DropIfUnused(*released);
}

void Gpg(Context& ctx, const httplib::Request& req, httplib::Response& res, const Reader* reader,
         const Segs& s) {
  if (s.size() < 4)
    throw HttpError(400,
                    "Expected gpg/subject/repo/path or gpg/subject/repo/package/versions/version");
  // A passphrase may be sent; the server's own key has none, so it is not used.
  ParseObject(ReadSmallBody(req, reader), true);
  auto lock = ctx.db.Lock();
  RequireRepo(ctx.db, s[1], s[2]);
  // A file path can have this shape too. When no such package or version exists, control falls
  // through and the segments are tried as a file path.
  if (s.size() == 6 && s[4] == "versions") {
    if (auto pkg = FindPackage(ctx.db, s[1], s[2], s[3])) {
      if (auto ver = FindVersion(ctx.db, *pkg, s[5])) {
        size_t n = 0;
        Transaction tx(ctx.db);
        for (const auto& f : FilesOf(ctx.db, ver->id)) {
          // Skipping signature files keeps a second run from signing the signatures of the first.
          // The list was read before the loop, so rows added by SignFile do not appear in it.
          if (EndsWith(f.path, ".asc")) continue;
          SignFile(ctx, f);
          ++n;
        }
        tx.Commit();
        return ReplyJson(res, 200, Json{{"message", "success"}, {"files", n}});
      }
    }
  }
  std::string path = JoinFrom(s, 3);
  auto f = FindFile(ctx.db, s[1], s[2], path);
  if (!f) throw HttpError(404, "File '" + path + "' was not found");
  Transaction tx(ctx.db);
  SignFile(ctx, *f);
  tx.Commit();
  ReplyJson(res, 200, Json{{"message", "success"}, {"files", 1}});
}

// Serves a stored file and records the download (not again for later ranges of one download).
void ServeOventoFile(Context& ctx, const httplib::Request& req, httplib::Response& res,
                     const File& found) {
  // "bytes=0-499" counts as a start and is logged; "bytes=500-" is a continuation and is not.
  bool firstPart =
      !req.has_header("Range") || StartsWith(req.get_header_value("Range"), "bytes=0-");
  std::optional<File> f;
  OpenFile content;
  {
    // Looked up again and opened under the lock: an upload or delete since
    // the first look-up may have replaced or removed it.
    auto lock = ctx.db.Lock();
    f = FindFile(ctx.db, found.subject, found.repo, found.path);
    if (!f) throw HttpError(404, "File '" + found.path + "' was not found");
    content = OpenStored(ctx.blobs.PathOf(f->sha1));
    auto st = ctx.db.Prepare(
        "SELECT p.name FROM ov_versions v JOIN ov_packages p ON p.id = v.package_id WHERE v.id = "
        "?");
    st->Bind(1, f->versionId);
    // The method and range are tested before Step, so a HEAD request or a later range leaves no
    // log row. When Step succeeds, column 0 is the package name used in the insert.
    if (req.method == "GET" && firstPart && st->Step()) {
      ctx.db
          .Prepare(
              "INSERT INTO ov_logs(subject, repo, package, path, client, at) VALUES(?,?,?,?,?,?)")
          ->BindAll({f->subject, f->repo, st->Text(0), f->path, req.remote_addr, NowIso()})
          .Step();
    }
  }
  res.set_header("X-Checksum-Sha1", f->sha1);
  res.set_header("X-Checksum-Md5", f->md5);
  // Sends from the file opened above, with the size from the second look-up, so content and length
  // belong together even if the path has been replaced since the first. The lock is no longer held
  // while data goes out.
  ServeFile(req, res, content, f->size, ctx.opts.ranges);
}

}  // namespace

void HandleOventoApi(Context& ctx, const httplib::Request& req, httplib::Response& res,
                     const Reader* reader) {
  ServicePath sp = ParseServicePath(req.target, kOventoApiPrefix);
  Segs s = PathSegments(sp.path);
  if (s.empty()) throw HttpError(404, "No such endpoint");
  // Parameters such as ";publish=1" steer Upload. Refusing them elsewhere keeps a mistaken one
  // from being silently ignored.
  if (s[0] != "content" && !sp.matrix.empty())
    throw HttpError(400, "Matrix parameters are only taken by uploads");
  const std::string& m = req.method;
  if (s[0] == "repos") {
    if (s.size() >= 4 && s[3] == "entitlements") {
      // Entitlements expects the lock to be held, while Repos takes it itself, hence the lock in
      // this branch only.
      auto lock = ctx.db.Lock();
      return Entitlements(ctx, req, res, reader, "repos/" + s[1] + "/" + s[2],
                          Segs(s.begin() + 4, s.end()));
    }
    return Repos(ctx, req, res, reader, s);
  }
  if (s[0] == "packages") return Packages(ctx, req, res, reader, s);
  if (s[0] == "content") {
    if (m == "PUT") return Upload(ctx, req, res, reader, s, sp);
    if (m == "POST" && s.size() == 6 && s[5] == "publish") return Publish(ctx, req, res, reader, s);
    throw HttpError(405, "Method not allowed");
  }
  // The first segment is passed on because AccessKeys makes it part of the owner, which keeps a
  // user and an organization of the same name apart.
  if (s[0] == "users" || s[0] == "orgs") return AccessKeys(ctx, req, res, reader, s);
  if (s[0] == "signed_url" && m == "POST") return SignUrl(ctx, req, res, reader, s);
  if (s[0] == "gpg" && m == "POST") return Gpg(ctx, req, res, reader, s);
  if (s[0] == "gpg" && s.size() == 2 && s[1] == "public_key" && (m == "GET" || m == "HEAD")) {
    res.status = 200;
    res.set_content(SigningPublicKey(ctx), "application/pgp-keys");
    return;
  }
  throw HttpError(404, "No such endpoint: " + m + " " + sp.path);
}

namespace {

// An IPv4 address inside a CIDR range ("a.b.c.d/n" or a single address).
bool InRange(const std::string& address, const std::string& cidr) {
  auto toInt = [](const std::string& ip, uint32_t& out) {
    auto parts = Split(ip, '.');
    if (parts.size() != 4) return false;
    out = 0;
    for (const auto& p : parts) {
      if (p.empty() || p.size() > 3 || p.find_first_not_of("0123456789") != std::string::npos)
        return false;
      int v = std::stoi(p);
      if (v > 255) return false;
      // Shifts in one part at a time: 1, 2, 3 and 4 become 0x01020304. An address that is not four
      // decimal parts makes the conversion fail, and InRange then answers false.
      out = (out << 8) | static_cast<uint32_t>(v);
    }
    return true;
  };
  auto slash = cidr.find('/');
  uint32_t a = 0, net = 0;
  if (!toInt(address, a) || !toInt(cidr.substr(0, slash), net)) return false;
  int bits = slash == std::string::npos ? 32 : std::stoi(cidr.substr(slash + 1));
  // Shifting a 32-bit value by 32 is undefined, so a range of 0 bits gets its mask directly. For 8
  // bits the shift is 24 and the mask 0xff000000.
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (a & mask) == (net & mask);
}

// Whether basic authentication names an access key ("id@owner" and its
// password) that an entitlement covering the file lets download it.
bool AccessKeyMayDownload(Context& ctx, const httplib::Request& req, const File& f) {
  std::string user, password;
  if (!BasicCredentials(req, user, password)) return false;
  // The last "@" divides the username, and both sides must be non-empty. Ids cannot contain the
  // character, as AccessKeys refuses it.
  auto at = user.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == user.size()) return false;
  std::string id = user.substr(0, at), ownerName = user.substr(at + 1);
  // Takes the lock itself, so the caller must have let go of its own; HandleOventoDownload closes
  // its block before calling.
  auto lock = ctx.db.Lock();
  // The first owner that has a key of this id decides. If a user's key exists and the password is
  // wrong, an organization of the same name is not tried.
  for (const std::string& owner : {"users/" + ownerName, "orgs/" + ownerName}) {
    auto st = ctx.db.Prepare(
        "SELECT password_hash, attrs FROM ov_access_keys WHERE owner = ? AND id = ?");
    st->BindAll({owner, id});
    if (!st->Step()) continue;
    if (!ConstantTimeEquals(st->Text(0), HashKeyPassword(ctx, owner, id, password))) return false;
    Json attrs = ParseStoredObject(st->Text(1));
    // An expiry is milliseconds since the epoch; empty means none.
    std::string expiry = attrs.contains("expiry")
                             ? (attrs["expiry"].is_string() ? attrs["expiry"].get<std::string>()
                                                            : attrs["expiry"].dump())
                             : "";
    // Both sides are whole seconds, so a key still works during the second in which it expires.
    // The length test keeps stoll within 64 bits.
    if (!expiry.empty() && expiry.size() < 19 && std::stoll(expiry) / 1000 < NowSeconds())
      return false;
    auto listed = [&](const char* list) {
      if (!attrs.contains(list)) return false;
      for (const auto& c : attrs[list]) {
        if (c.is_string() && InRange(req.remote_addr, c.get<std::string>())) return true;
      }
      return false;
    };
    // The black list is tested first, so an address on both lists is refused.
    if (listed("black_cidrs")) return false;
    // A missing or empty white list sets no limit; one with entries must contain the address.
    if (attrs.contains("white_cidrs") && !attrs["white_cidrs"].empty() && !listed("white_cidrs"))
      return false;
    // The scopes that cover the file: its repository, package and version.
    auto ver = ctx.db.Prepare(
        "SELECT p.name, v.name FROM ov_versions v JOIN ov_packages p ON p.id = v.package_id WHERE "
        "v.id = ?");
    ver->Bind(1, f.versionId);
    if (!ver->Step()) return false;
    std::string repoScope = "repos/" + f.subject + "/" + f.repo;
    std::string pkgScope = "packages/" + f.subject + "/" + f.repo + "/" + ver->Text(0);
    std::string verScope = pkgScope + "/versions/" + ver->Text(1);
    // An entitlement on any of the three levels is enough. The access column is not read, so "r"
    // and "rw" both permit a download.
    auto ent = ctx.db.Prepare("SELECT keys, path FROM ov_entitlements WHERE scope IN (?, ?, ?)");
    ent->BindAll({repoScope, pkgScope, verScope});
    while (ent->Step()) {
      Json keys = Json::parse(ent->Text(0), nullptr, false);
      bool hasKey = keys.is_array() && std::find(keys.begin(), keys.end(), Json(id)) != keys.end();
      std::string prefix = ent->Text(1);
      // The path is a plain text prefix: an empty one covers the whole scope, and "pool/a" covers
      // "pool/ab.deb" as well as "pool/a/b.deb". If this entitlement does not fit, the next one is
      // tried.
      if (hasKey && StartsWith(f.path, prefix)) return true;
    }
    return false;
  }
  return false;
}

}  // namespace

void HandleOventoDownload(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") throw HttpError(405, "Method not allowed");
  bool account = ctx.auth.Check(req);
  ServicePath sp = ParseServicePath(req.target, kOventoDownloadPrefix);
  Segs s = sp.path.empty() ? Segs{} : Split(sp.path, '/');
  // Empty segments, as in "a//b", are looked for here instead of being answered at once, so that
  // the credentials can be judged before a malformed path is reported.
  bool wellFormed =
      s.size() >= 3 && !sp.trailingSlash &&
      std::none_of(s.begin(), s.end(), [](const std::string& x) { return x.empty(); });
  std::string path = wellFormed ? JoinFrom(s, 2) : "";
  std::optional<File> f;
  if (wellFormed) {
    auto lock = ctx.db.Lock();
    f = FindFile(ctx.db, s[0], s[1], path);
  }
  // Without the account's credentials nothing is told apart: a missing file, a
  // malformed path and a key that may not download all get 401.
  if (!account && !(f && AccessKeyMayDownload(ctx, req, *f))) {
    res.set_header("WWW-Authenticate", "Basic realm=\"korvel-sandbox\"");
    throw HttpError(401, "Valid credentials or an entitled access key are required");
  }
  if (!wellFormed) throw HttpError(404, "Expected subject/repo/path");
  if (!f) throw HttpError(404, "File '" + path + "' was not found");
  // A HEAD request is answered here whatever the size. A redirected download is not logged at this
  // point; that happens when the signed address is fetched.
  if (req.method == "GET" && f->size >= ctx.opts.redirectMinSize) {
    // Large files are fetched from a signed address (which also serves ranges).
    res.set_redirect(SignedUrl(ctx, s[0], s[1], path, NowSeconds() + ctx.opts.signedUrlTtlSeconds),
                     302);
    return;
  }
  ServeOventoFile(ctx, req, res, *f);
}

void HandleOventoSigned(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  if (req.method != "GET" && req.method != "HEAD") throw HttpError(405, "Method not allowed");
  ServicePath sp = ParseServicePath(req.target, kOventoSignedPrefix);
  Segs s = PathSegments(sp.path);
  std::string expiry = req.get_param_value("expiry"), signature = req.get_param_value("signature");
  std::string target = JoinFrom(s, 0);
  // The digit and length tests come first in the chain, so the stoll below cannot throw. The
  // expiry enters the signature as the text that was sent, so even an added leading zero makes it
  // fail.
  bool valid = s.size() >= 3 && !expiry.empty() && expiry.size() < 19 &&
               expiry.find_first_not_of("0123456789") == std::string::npos &&
               ConstantTimeEquals(signature, ctx.auth.Sign("signed-url:" + target + ":" + expiry));
  if (!valid) throw HttpError(403, "The signature does not match");
  // Compared after the signature has matched, so this is the expiry that was signed. The address
  // still works during its last second.
  if (std::stoll(expiry) < NowSeconds()) throw HttpError(403, "The signed address has expired");
  std::optional<File> f;
  {
    auto lock = ctx.db.Lock();
    f = FindFile(ctx.db, s[0], s[1], JoinFrom(s, 2));
  }
  // The file was there when the address was signed but may have been deleted since.
  if (!f) throw HttpError(404, "File was not found");
  ServeOventoFile(ctx, req, res, *f);
}

}  // namespace sandbox
