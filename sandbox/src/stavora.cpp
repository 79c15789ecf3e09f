// The Stavora side: deploy, fetch, delete, move and copy of artifacts, the
// query endpoint, build records and the password-encryption endpoint.
#include <map>
#include <set>

#include "context.hpp"
#include "httpx.hpp"
#include "uql.hpp"
#include "util.hpp"

namespace sandbox {

namespace {

// Where one artifact lives: repository, folder path ("." at the root) and name.
struct ItemPath {
  std::string repo;
  std::string path;
  std::string name;
  // The root's "." is left out: repo r, path . and name f give r/f; with path a/b it is r/a/b/f.
  std::string Full() const { return repo + "/" + (path == "." ? "" : path + "/") + name; }
};

struct Item {
  int64_t id = 0;
  ItemPath where;
  int64_t size = 0;
  std::string sha1, md5, created, modified;
};

// A folder: repository and the folder path inside it ("" for the whole repository).
struct FolderPath {
  std::string repo;
  std::string path;
};

// Splits r, a, b, f into repository r, path a/b and name f; the loop takes only the segments
// between first and last. With just two segments the path stays empty and becomes ".", as the
// table holds it.
ItemPath ToItemPath(const std::vector<std::string>& segs) {
  if (segs.size() < 2) throw HttpError(400, "An artifact path needs a repository and a file name");
  ItemPath p;
  p.repo = segs.front();
  p.name = segs.back();
  for (size_t i = 1; i + 1 < segs.size(); ++i) p.path += (p.path.empty() ? "" : "/") + segs[i];
  if (p.path.empty()) p.path = ".";
  return p;
}

// Here the root is "", not the "." of ItemPath, so code that compares the two has to convert.
FolderPath ToFolderPath(const std::vector<std::string>& segs) {
  if (segs.empty()) throw HttpError(400, "A path needs a repository");
  FolderPath f{segs.front(), ""};
  for (size_t i = 1; i < segs.size(); ++i) f.path += (f.path.empty() ? "" : "/") + segs[i];
  return f;
}

// ReadItem takes these by position, so a change of order here has to be made there too.
const char* kItemColumns = "id, repo, path, name, size, sha1, md5, created, modified";

Item ReadItem(const Stmt& st) {
  Item it;
  it.id = st.Int(0);
  it.where = {st.Text(1), st.Text(2), st.Text(3)};
  it.size = st.Int(4);
  it.sha1 = st.Text(5);
  it.md5 = st.Text(6);
  it.created = st.Text(7);
  it.modified = st.Text(8);
  return it;
}

std::optional<Item> FindItem(Db& db, const ItemPath& p) {
  auto st = db.Prepare(std::string("SELECT ") + kItemColumns +
                       " FROM items WHERE repo = ? AND path = ? AND name = ?");
  st->BindAll({p.repo, p.path, p.name});
  if (!st->Step()) return std::nullopt;
  return ReadItem(*st);
}

// Every item inside a folder, at any depth.
std::vector<Item> ItemsUnder(Db& db, const FolderPath& f) {
  std::unique_ptr<Stmt> st;
  if (f.path.empty()) {
    st = db.Prepare(std::string("SELECT ") + kItemColumns +
                    " FROM items WHERE repo = ? ORDER BY id");
    st->Bind(1, f.repo);
  } else {
    // The prefix is compared with its slash: for folder a/b, item path a/b/c begins with a/b/ and
    // matches, while a/bc does not. With LIKE instead of substr, % and _ in a folder name would
    // act as wildcards.
    st = db.Prepare(
        std::string("SELECT ") + kItemColumns +
        " FROM items WHERE repo = ?1 AND (path = ?2 OR substr(path, 1, length(?2) + 1) = ?2 || '/')"
        " ORDER BY id");
    st->BindAll({f.repo, f.path});
  }
  std::vector<Item> items;
  while (st->Step()) items.push_back(ReadItem(*st));
  return items;
}

std::vector<std::pair<std::string, std::string>> PropertiesOf(Db& db, int64_t id) {
  // A key may occur more than once; rowid order keeps the values as they were inserted.
  auto st = db.Prepare("SELECT key, value FROM properties WHERE item_id = ? ORDER BY rowid");
  st->Bind(1, id);
  std::vector<std::pair<std::string, std::string>> props;
  while (st->Step()) props.emplace_back(st->Text(0), st->Text(1));
  return props;
}

void SetProperties(Db& db, int64_t id,
                   const std::vector<std::pair<std::string, std::string>>& props) {
  // Replaces the whole set, so an empty list clears the properties. StoreItem calls this inside a
  // transaction, so a failure between the delete and the inserts does not lose the old set.
  db.Prepare("DELETE FROM properties WHERE item_id = ?")->Bind(1, id).Step();
  for (const auto& [k, v] : props) {
    db.Prepare("INSERT INTO properties(item_id, key, value) VALUES(?, ?, ?)")
        ->BindAll({id, k, v})
        .Step();
  }
}

// Removes items and then any content no longer referred to. Lock held.
void DeleteItems(Context& ctx, const std::vector<Item>& items) {
  std::set<std::string> hashes;
  {
    Transaction tx(ctx.db);
    for (const auto& it : items) {
      ctx.db.Prepare("DELETE FROM items WHERE id = ?")->Bind(1, it.id).Step();
      hashes.insert(it.sha1);
    }
    tx.Commit();
  }
  // After the commit, when the rows are gone: earlier they would still count as users of the
  // content, and a rollback could leave rows whose content had been dropped.
  for (const auto& h : hashes) ctx.blobs.DropIfUnused(h);
}

// Records an artifact at a path (replacing what was there) with its
// properties. Lock held, inside a transaction. Gives the replaced content's SHA-1.
std::optional<std::string> StoreItem(Context& ctx, const ItemPath& p, const BlobInfo& blob,
                                     const std::vector<std::pair<std::string, std::string>>& props,
                                     int64_t& id) {
  std::string now = NowIso();
  std::optional<std::string> replaced;
  if (auto old = FindItem(ctx.db, p)) {
    id = old->id;
    // Storing the same content again releases nothing, so the caller is told of a hash only when
    // it differs.
    if (old->sha1 != blob.sha1) replaced = old->sha1;
    ctx.db.Prepare("UPDATE items SET size = ?, sha1 = ?, md5 = ?, modified = ? WHERE id = ?")
        ->BindAll({blob.size, blob.sha1, blob.md5, now, id})
        .Step();
  } else {
    ctx.db
        .Prepare(
            "INSERT INTO items(repo, path, name, size, sha1, md5, created, modified) "
            "VALUES(?,?,?,?,?,?,?,?)")
        ->BindAll({p.repo, p.path, p.name, blob.size, blob.sha1, blob.md5, now, now})
        .Step();
    id = ctx.db.LastInsertId();
  }
  SetProperties(ctx.db, id, props);
  return replaced;
}

Json ItemJson(Context& ctx, const Item& it) {
  Json props = Json::object();
  // Values are gathered per key: a=1 and a=2 give "a": ["1", "2"], and a single value is a list
  // too.
  for (const auto& [k, v] : PropertiesOf(ctx.db, it.id)) props[k].push_back(v);
  // The path starts with a slash and leaves out the repository: a/b and f give /a/b/f, the root
  // gives /f.
  std::string rel = (it.where.path == "." ? "" : "/" + it.where.path) + "/" + it.where.name;
  return Json{{"repo", it.where.repo},
              {"path", rel},
              {"created", it.created},
              {"lastModified", it.modified},
              {"size", std::to_string(it.size)},
              {"downloadUri", ctx.origin + kStavoraPrefix + PercentEncode(it.where.Full(), true)},
              {"checksums", {{"sha1", it.sha1}, {"md5", it.md5}}},
              {"properties", props}};
}

std::string HeaderLower(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? ToLower(req.get_header_value(name)) : std::string();
}

// Accepts lower case only, so header values go through HeaderLower first.
bool IsHexDigest(const std::string& s, size_t len) {
  return s.size() == len && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Stores an upload or, with X-Checksum-Deploy: true, records content that is already held, without
// reading a body. Uploaded bytes go to a pending blob without the lock, so a slow client does not
// hold up others; the lock is taken for the commit and the rows.
void Deploy(Context& ctx, const httplib::Request& req, httplib::Response& res, const Reader* reader,
            const ServicePath& sp) {
  if (sp.trailingSlash) throw HttpError(400, "Cannot deploy to a folder path");
  ItemPath where = ToItemPath(PathSegments(sp.path));
  // Paths starting with these names lead to the service's own endpoints, such as GET
  // webapp/builds/, so an artifact stored there could be out of Fetch's reach.
  if (where.repo == "api" || where.repo == "webapp") {
    throw HttpError(400, "\"" + where.repo + "\" is not a repository name");
  }
  std::string wantSha1 = HeaderLower(req, "X-Checksum-Sha1");
  std::string wantMd5 = HeaderLower(req, "X-Checksum-Md5");
  if (!wantSha1.empty() && !IsHexDigest(wantSha1, 40))
    throw HttpError(400, "X-Checksum-Sha1 is not a SHA-1");
  if (!wantMd5.empty() && !IsHexDigest(wantMd5, 32))
    throw HttpError(400, "X-Checksum-Md5 is not an MD5");

  bool byChecksum = HeaderLower(req, "X-Checksum-Deploy") == "true";
  if (byChecksum && wantSha1.empty()) throw HttpError(400, "Checksum deploy needs X-Checksum-Sha1");
  BlobInfo blob;
  std::unique_ptr<PendingBlob> pending;
  if (!byChecksum) {
    pending = ctx.blobs.Begin();
    bool written = true;
    ReadBody(reader,
             [&](const char* data, size_t len) { return written = pending->Write(data, len); });
    if (!written) throw HttpError(500, "Cannot store the upload");
    blob = pending->Finish();
    // Both digests are compared before the content is committed or any row is touched, so a
    // mismatch leaves what is stored at the path unchanged.
    if (!wantSha1.empty() && wantSha1 != blob.sha1) {
      throw HttpError(409, "Checksum mismatch: X-Checksum-Sha1 " + wantSha1 +
                               " but the content has " + blob.sha1);
    }
    if (!wantMd5.empty() && wantMd5 != blob.md5) {
      throw HttpError(
          409, "Checksum mismatch: X-Checksum-Md5 " + wantMd5 + " but the content has " + blob.md5);
    }
  }
  Json answer;
  {
    // The content is looked up and the item recorded under one lock, so that
    // a delete cannot remove the content in between.
    auto lock = ctx.db.Lock();
    if (byChecksum) {
      auto found = ctx.blobs.Find(wantSha1);
      if (!found) throw HttpError(404, "Checksum deploy failed: no content with SHA-1 " + wantSha1);
      if (!wantMd5.empty() && found->md5 != wantMd5)
        throw HttpError(409, "Checksum deploy failed: MD5 mismatch");
      blob = *found;
    }
    int64_t id = 0;
    std::optional<std::string> replaced;
    {
      Transaction tx(ctx.db);
      if (pending) ctx.blobs.Commit(*pending, blob);
      replaced = StoreItem(ctx, where, blob, sp.matrix, id);
      tx.Commit();
    }
    // Only now does the row at this path no longer refer to the old content; another path may
    // still do so, which is why it is not dropped outright.
    if (replaced) ctx.blobs.DropIfUnused(*replaced);
    answer = ItemJson(ctx, *FindItem(ctx.db, where));
  }
  ReplyJson(res, 201, answer);
}

// A folder's direct children, as {"repo", "path", "children": [{"uri", "folder"}]}.
// Lock held. Gives false when nothing is stored below the folder.
bool ListFolder(Context& ctx, httplib::Response& res, const std::vector<std::string>& segs) {
  FolderPath folder = ToFolderPath(segs);
  std::map<std::string, bool> children;  // name -> is a folder
  for (const auto& it : ItemsUnder(ctx.db, folder)) {
    // Below folder a, an item in a/b/c gives rel b/c and the child folder b; an item directly in a
    // gives an empty rel and is listed by name.
    std::string rel = it.where.path == "." ? "" : it.where.path;
    if (!folder.path.empty())
      rel = rel.size() > folder.path.size() ? rel.substr(folder.path.size() + 1) : "";
    if (rel.empty()) {
      // emplace leaves an existing entry alone while the folder branch overwrites, so a name that
      // is both a file and a folder is listed as a folder in either order.
      children.emplace(it.where.name, false);
    } else {
      children[rel.substr(0, rel.find('/'))] = true;
    }
  }
  if (children.empty()) return false;
  Json list = Json::array();
  for (const auto& [name, isFolder] : children)
    list.push_back(Json{{"uri", "/" + name}, {"folder", isFolder}});
  ReplyJson(res, 200, Json{{"repo", folder.repo}, {"path", "/" + folder.path}, {"children", list}});
  return true;
}

void Fetch(Context& ctx, const httplib::Request& req, httplib::Response& res,
           const ServicePath& sp) {
  auto segs = PathSegments(sp.path);
  std::optional<Item> item;
  OpenFile content;
  {
    auto lock = ctx.db.Lock();
    // A path that fits a file wins over a folder of the same name; a trailing slash asks for the
    // folder. One segment is a repository, which ToItemPath would refuse.
    if (segs.size() >= 2 && !sp.trailingSlash) item = FindItem(ctx.db, ToItemPath(segs));
    if (!item) {
      if (ListFolder(ctx, res, segs)) return;
      throw HttpError(404, "Nothing found at " + sp.path);
    }
    // Opened under the lock, since a delete could otherwise drop the content between the look-up
    // and the open. Sending it then goes on without the lock.
    content = OpenStored(ctx.blobs.PathOf(item->sha1));
  }
  res.set_header("X-Checksum-Sha1", item->sha1);
  res.set_header("X-Checksum-Md5", item->md5);
  res.set_header("Last-Modified", item->modified);
  ServeFile(req, res, content, item->size, ctx.opts.ranges);
}

// Tries the exact file first and only then the folder, so DELETE r/a removes file a alone if there
// is one and otherwise everything below a; DELETE r empties the repository.
void Delete(Context& ctx, httplib::Response& res, const ServicePath& sp) {
  auto segs = PathSegments(sp.path);
  if (segs.empty()) throw HttpError(400, "Nothing to delete");
  auto lock = ctx.db.Lock();
  std::vector<Item> doomed;
  if (!sp.trailingSlash && segs.size() >= 2) {
    if (auto item = FindItem(ctx.db, ToItemPath(segs))) doomed.push_back(*item);
  }
  if (doomed.empty()) doomed = ItemsUnder(ctx.db, ToFolderPath(segs));
  if (doomed.empty()) throw HttpError(404, "Nothing found at " + sp.path);
  DeleteItems(ctx, doomed);
  res.status = 204;
}

// POST api/move/<source>?to=<destination> and api/copy/...
void MoveOrCopy(Context& ctx, const httplib::Request& req, httplib::Response& res,
                const std::string& kind, const ServicePath& sp) {
  // Cuts "api/", the kind and its slash: 4 + 4 + 1 = 9 characters, so api/move/r/a/f leaves r/a/f.
  std::string src = sp.path.substr(std::string("api/").size() + kind.size() + 1);
  auto srcSegs = PathSegments(src);
  if (srcSegs.empty()) throw HttpError(400, "Missing source path");
  if (!req.has_param("to") || req.get_param_value("to").empty())
    throw HttpError(400, "Missing parameter \"to\"");
  std::string to = req.get_param_value("to");
  CheckPath(to);
  bool toFolder = EndsWith(to, "/");
  auto toSegs = PathSegments(to);
  if (toSegs.empty()) throw HttpError(400, "Missing destination path");
  if (toSegs.front() == "api" || toSegs.front() == "webapp") {
    throw HttpError(400, "\"" + toSegs.front() + "\" is not a repository name");
  }

  // Taken before planning, and the plan is complete before any row changes, so a folder copied
  // into itself does not meet its own new copies.
  auto lock = ctx.db.Lock();
  // Pairs of (item, its new place).
  std::vector<std::pair<Item, ItemPath>> plan;
  std::optional<Item> file;
  if (!EndsWith(src, "/") && srcSegs.size() >= 2) file = FindItem(ctx.db, ToItemPath(srcSegs));
  if (file) {
    ItemPath dest;
    // With to=q/lib/ or to=q the file keeps its name (q/lib/f, q/f); with to=q/lib it becomes the
    // file lib in q.
    if (toFolder || toSegs.size() == 1) {
      auto segs = toSegs;
      segs.push_back(file->where.name);
      dest = ToItemPath(segs);
    } else {
      dest = ToItemPath(toSegs);
    }
    plan.emplace_back(*file, dest);
  } else {
    // The source folder's own name is not carried over: moving r/a to q/b puts r/a/c/f at q/b/c/f.
    // When both parts are empty the path becomes "." for the root.
    FolderPath from = ToFolderPath(srcSegs);
    FolderPath into = ToFolderPath(toSegs);
    for (const auto& it : ItemsUnder(ctx.db, from)) {
      // The item's path below the source folder, kept below the destination folder.
      std::string rel = it.where.path == "." ? "" : it.where.path;
      if (!from.path.empty())
        rel = rel.size() > from.path.size() ? rel.substr(from.path.size() + 1) : "";
      std::string newPath = into.path;
      if (!rel.empty()) newPath += (newPath.empty() ? "" : "/") + rel;
      plan.emplace_back(it, ItemPath{into.repo, newPath.empty() ? "." : newPath, it.where.name});
    }
  }
  if (plan.empty()) throw HttpError(404, "Nothing found at " + src);

  std::set<std::string> released;
  {
    Transaction tx(ctx.db);
    for (const auto& [item, dest] : plan) {
      // Without this the item would be found as its own destination and deleted.
      if (dest.Full() == item.where.Full()) continue;
      if (auto existing = FindItem(ctx.db, dest)) {
        // Clears the destination, so a move leaves one row there and StoreItem below inserts a new
        // one; its returned hash can be ignored because released has it already.
        ctx.db.Prepare("DELETE FROM items WHERE id = ?")->Bind(1, existing->id).Step();
        released.insert(existing->sha1);
      }
      if (kind == "move") {
        // A move changes the row in place, so id, created and the properties tied to the id stay.
        ctx.db.Prepare("UPDATE items SET repo = ?, path = ?, name = ?, modified = ? WHERE id = ?")
            ->BindAll({dest.repo, dest.path, dest.name, NowIso(), item.id})
            .Step();
      } else {
        int64_t id = 0;
        auto props = PropertiesOf(ctx.db, item.id);
        StoreItem(ctx, dest, BlobInfo{item.sha1, item.md5, item.size}, props, id);
      }
    }
    tx.Commit();
  }
  for (const auto& h : released) ctx.blobs.DropIfUnused(h);
  std::string verb = kind == "move" ? "moving" : "copying";
  std::string done = kind == "move" ? "moved" : "copied";
  ReplyJson(res, 200,
            Json{{"messages",
                  Json::array({Json{
                      {"level", "INFO"},
                      {"message", verb + " " + src + " to " + to + " completed successfully, " +
                                      std::to_string(plan.size()) + " artifacts " + done}}})}});
}

// PUT api/build/: stores a build document. A malformed one gets 400 with the reason as text.
void PutBuild(Context& ctx, const httplib::Request& req, httplib::Response& res,
              const Reader* reader) {
  std::string body = ReadSmallBody(req, reader);
  auto bad = [&](const std::string& why) {
    res.status = 400;
    res.set_content(why, "text/plain");
  };
  Json doc = ParseJson(body);
  if (doc.is_discarded()) {
    return bad("Malformed build document: the body is not valid JSON or nests deeper than " +
               std::to_string(kMaxJsonDepth) + " levels");
  }
  // Comes before the key tests, because indexing another JSON type by a key throws. Each test
  // below asks contains first, since doc["name"] on a missing key would add a null to the document
  // that is stored.
  if (!doc.is_object()) return bad("Malformed build document: expected a JSON object");
  if (!doc.contains("name") || !doc["name"].is_string() || doc["name"].get<std::string>().empty()) {
    return bad("Malformed build document: the build name is missing");
  }
  if (!doc.contains("number") || !doc["number"].is_string() ||
      doc["number"].get<std::string>().empty()) {
    return bad("Malformed build document: the build number is missing");
  }
  if (doc.contains("modules") && !doc["modules"].is_array()) {
    return bad("Malformed build document: \"modules\" must be a list");
  }
  std::string started = doc.contains("started") && doc["started"].is_string()
                            ? doc["started"].get<std::string>()
                            : "";
  auto lock = ctx.db.Lock();
  // doc.dump() writes the parsed value out again, so GetBuild returns the same JSON but not
  // necessarily the bytes that were sent.
  ctx.db
      .Prepare(
          "INSERT OR REPLACE INTO builds(name, number, started, stored, document) VALUES(?, ?, ?, "
          "?, ?)")
      ->BindAll({doc["name"].get<std::string>(), doc["number"].get<std::string>(), started,
                 NowIso(), doc.dump()})
      .Step();
  res.status = 204;
}

// GET api/build/<name>/<number>: the stored document.
void GetBuild(Context& ctx, httplib::Response& res, const std::string& rest) {
  // The last slash divides, so a name may hold slashes: a/b/7 is build a/b, number 7.
  auto slash = rest.rfind('/');
  if (slash == std::string::npos) throw HttpError(404, "No such build");
  auto lock = ctx.db.Lock();
  auto st = ctx.db.Prepare("SELECT document FROM builds WHERE name = ? AND number = ?");
  st->BindAll({rest.substr(0, slash), rest.substr(slash + 1)});
  if (!st->Step()) throw HttpError(404, "No such build");
  res.status = 200;
  res.set_content(st->Text(0), "application/json");
}

// GET api/storage/<repo>/<path>: an artifact's details and properties.
void StorageInfo(Context& ctx, httplib::Response& res, const std::string& rest) {
  // Needs a repository and a name, else ToItemPath gives 400; a folder has no row of its own and
  // gets 404.
  ItemPath where = ToItemPath(PathSegments(rest));
  auto lock = ctx.db.Lock();
  auto item = FindItem(ctx.db, where);
  if (!item) throw HttpError(404, "File not found: " + where.Full());
  ReplyJson(res, 200, ItemJson(ctx, *item));
}

}  // namespace

// Picks the handler by path and method. The order matters, as the fixed endpoints must be tried
// before the rest of the path space is taken as artifacts. Refusals here leave as HttpError.
void HandleStavora(Context& ctx, const httplib::Request& req, httplib::Response& res,
                   const Reader* reader) {
  ServicePath sp = ParseServicePath(req.target, kStavoraPrefix);
  const std::string& p = sp.path;
  const std::string& m = req.method;
  bool get = m == "GET" || m == "HEAD";
  if (p.empty() || p == "api/system/ping") {
    if (!get) throw HttpError(405, "Method not allowed");
    res.status = 200;
    res.set_content("OK", "text/plain");
    return;
  }
  // The build page that the client names after a publish: the stored document.
  if (StartsWith(p, "webapp/builds/") && get) return GetBuild(ctx, res, p.substr(14));
  // Nothing below api/ falls through to the artifact handlers: an unknown endpoint or a wrong
  // method ends in the 404 at the end of this block.
  if (StartsWith(p, "api/") || p == "api") {
    if (p == "api/security/encryptedPassword" && get) {
      if (!ctx.auth.PasswordEncryption())
        throw HttpError(409, "Password encryption is not configured on this server");
      if (ctx.auth.Creds().password.empty())
        throw HttpError(409, "No password is configured on this server");
      res.status = 200;
      res.set_content(ctx.auth.EncryptedPassword(), "text/plain");
      return;
    }
    if (p == "api/search/uql" && m == "POST") {
      // The query is read (with a limit of 1 MiB) and parsed before the lock is taken, so a slow
      // or malformed request does not hold up the database.
      UqlQuery q = ParseUql(ReadSmallBody(req, reader, size_t{1024} * 1024));
      std::string answer;
      {
        auto lock = ctx.db.Lock();
        answer = RunUql(ctx.db, q);
      }
      res.status = 200;
      res.set_content(answer, "application/json");
      return;
    }
    if (StartsWith(p, "api/move/") && m == "POST") return MoveOrCopy(ctx, req, res, "move", sp);
    if (StartsWith(p, "api/copy/") && m == "POST") return MoveOrCopy(ctx, req, res, "copy", sp);
    if ((p == "api/build" || p == "api/build/") && m == "PUT")
      return PutBuild(ctx, req, res, reader);
    if (StartsWith(p, "api/build/") && get) return GetBuild(ctx, res, p.substr(10));
    if (StartsWith(p, "api/storage/") && get) return StorageInfo(ctx, res, p.substr(12));
    throw HttpError(404, "No such endpoint: " + m + " " + p);
  }
  if (get) return Fetch(ctx, req, res, sp);
  if (m == "PUT") return Deploy(ctx, req, res, reader, sp);
  if (m == "DELETE") return Delete(ctx, res, sp);
  throw HttpError(405, "Method not allowed");
}

}  // namespace sandbox
