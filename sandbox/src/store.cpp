/*
 * Keeps metadata in one SQLite connection and file contents on disk under their SHA-1. An upload
 * collects in a PendingBlob, which hashes and buffers the bytes given to Write; Finish then
 * flushes the file and returns its digests, and BlobStore::Commit moves the file into place and
 * records it. Commit needs Finish to have run first, since bytes may still sit in the buffer. A
 * PendingBlob or Transaction destroyed before completion undoes its work.
 */
#include "store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "util.hpp"

namespace sandbox {

namespace fs = std::filesystem;

Stmt::Stmt(sqlite3* db, const std::string& sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    throw std::runtime_error(std::string("SQL prepare failed: ") + sqlite3_errmsg(db));
  }
}

Stmt::~Stmt() { sqlite3_finalize(stmt_); }

Stmt& Stmt::Bind(int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::nullptr_t>(value)) {
    rc = sqlite3_bind_null(stmt_, index);
  } else if (auto i = std::get_if<int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt_, index, *i);
  } else {
    const auto& s = std::get<std::string>(value);
    // SQLite must copy the text: a call such as Bind(1, sha1) builds a temporary SqlValue that is
    // gone before Step runs. The explicit length keeps embedded zero bytes.
    rc = sqlite3_bind_text(stmt_, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK)
    throw std::runtime_error(std::string("SQL bind failed: ") + sqlite3_errmsg(db_));
  return *this;
}

Stmt& Stmt::BindAll(const std::vector<SqlValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) Bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

bool Stmt::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("SQL step failed: ") + sqlite3_errmsg(db_));
}

// A NULL column comes back as an empty string. A caller that must tell the two apart has to ask
// IsNull, and do so before Text or Int, because a conversion leaves the reported column type
// undefined.
std::string Stmt::Text(int col) const {
  auto p = sqlite3_column_text(stmt_, col);
  // The byte count is read after the text, since fetching the text may convert the value and
  // change its length.
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

int64_t Stmt::Int(int col) const { return sqlite3_column_int64(stmt_, col); }

bool Stmt::IsNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// The "wildcard_match(pattern, text)" SQL function used by query translation.
static void WildcardMatchFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  auto p = sqlite3_value_text(argv[0]);
  auto t = sqlite3_value_text(argv[1]);
  // A NULL argument counts as no match instead of giving NULL, so NOT wildcard_match(...) is true
  // for it.
  if (!p || !t) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  std::string_view pattern(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_value_bytes(argv[0])));
  std::string_view text(reinterpret_cast<const char*>(t),
                        static_cast<size_t>(sqlite3_value_bytes(argv[1])));
  sqlite3_result_int(ctx, WildcardMatch(pattern, text) ? 1 : 0);
}

Db::Db(const fs::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still hand back a handle. Its message has to be copied before the close,
    // and the close has to happen here because a throwing constructor gets no destructor call.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + file.string() + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  sqlite3_create_function(db_, "wildcard_match", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          WildcardMatchFn, nullptr, nullptr);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  // SQLite normally leaves foreign keys off for a new connection; the ON DELETE CASCADE clauses in
  // CreateSchema depend on this line.
  Exec("PRAGMA foreign_keys=ON");
}

Db::~Db() { sqlite3_close(db_); }

void Db::Exec(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("SQL failed: " + msg);
  }
}

int64_t Db::LastInsertId() const { return sqlite3_last_insert_rowid(db_); }

int Db::Changes() const { return sqlite3_changes(db_); }

// IMMEDIATE takes the write lock at once, so a conflict with another writer shows up here and not
// midway through the work. Transactions don't nest: SQLite refuses a BEGIN inside another.
Transaction::Transaction(Db& db) : db_(db) { db_.Exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    // The destructor may run while another exception unwinds, where a second one would end the
    // program. ROLLBACK can also fail because SQLite has already rolled back.
    try {
      db_.Exec("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::Commit() {
  db_.Exec("COMMIT");
  done_ = true;
}

PendingBlob::PendingBlob(const fs::path& tmpDir) : digests_(std::make_unique<Digests>()) {
  path_ = tmpDir / ("upload-" + RandomHex(12));
  fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd_ < 0) throw std::runtime_error("cannot create " + path_.string());
}

PendingBlob::~PendingBlob() {
  if (fd_ >= 0) ::close(fd_);
  if (!released_) {
    std::error_code ec;
    fs::remove(path_, ec);
  }
}

// Hashes the piece, then buffers it. With 900,000 bytes waiting, a piece of 200,000 would pass
// 1,048,576, so the 900,000 are written first and the buffer then holds 200,000. False means the
// disk write failed.
bool PendingBlob::Write(const char* data, size_t len) {
  constexpr size_t kBuffer = size_t{1024} * 1024;
  digests_->Update(data, len);
  if (buffer_.capacity() < kBuffer) buffer_.reserve(kBuffer);
  if (buffer_.size() + len > kBuffer && !Flush()) return false;
  // The buffer is empty inside this branch: anything held would have pushed the sum over the limit
  // and been flushed above. So assign overwrites no unwritten bytes.
  if (len >= kBuffer) {
    buffer_.assign(data, len);
    return Flush();
  }
  buffer_.append(data, len);
  return true;
}

bool PendingBlob::Flush() {
  const char* data = buffer_.data();
  size_t len = buffer_.size();
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

BlobInfo PendingBlob::Finish() {
  BlobInfo info;
  digests_->Final(info.md5, info.sha1);
  info.size = static_cast<int64_t>(digests_->Size());
  if (fd_ >= 0) {
    // The content must be on disk before its record says so.
    if (!Flush() || ::fsync(fd_) != 0 || ::close(fd_) != 0) {
      fd_ = -1;
      throw std::runtime_error("cannot write " + path_.string());
    }
    fd_ = -1;
  }
  return info;
}

BlobStore::BlobStore(Db& db, const fs::path& dataDir)
    : db_(db), blobDir_(dataDir / "blobs"), tmpDir_(dataDir / "tmp") {
  fs::create_directories(blobDir_);
  // Uploads that never finished (a crash) leave only files here.
  std::error_code ec;
  fs::remove_all(tmpDir_, ec);
  fs::create_directories(tmpDir_);
}

fs::path BlobStore::PathOf(const std::string& sha1) const {
  return blobDir_ / sha1.substr(0, 2) / sha1;
}

void BlobStore::Commit(PendingBlob& pending, const BlobInfo& info) {
  // The pending blob isn't released on this path, so its destructor deletes the temporary file.
  if (Find(info.sha1)) return;  // the same content is stored already
  auto target = PathOf(info.sha1);
  fs::create_directories(target.parent_path());
  // The file moves before its row is inserted, so a failed insert leaves a file without a row, not
  // a row without a file. A later upload of the same content replaces that file.
  fs::rename(pending.Path(), target);
  pending.Release();
  db_.Prepare("INSERT INTO blobs(sha1, md5, size) VALUES(?, ?, ?)")
      ->BindAll({info.sha1, info.md5, info.size})
      .Step();
}

std::optional<BlobInfo> BlobStore::Find(const std::string& sha1) {
  auto st = db_.Prepare("SELECT md5, size FROM blobs WHERE sha1 = ?");
  st->Bind(1, sha1);
  if (!st->Step()) return std::nullopt;
  return BlobInfo{sha1, st->Text(0), st->Int(1)};
}

// Counts the references in items and ov_files. A caller deleting such a row must do so first, or
// the count stays above zero and the content is kept. A new table that refers to blobs has to be
// added to this sum.
void BlobStore::DropIfUnused(const std::string& sha1) {
  auto st = db_.Prepare(
      "SELECT (SELECT count(*) FROM items WHERE sha1 = ?1) + (SELECT count(*) FROM ov_files WHERE "
      "sha1 = ?1)");
  st->Bind(1, sha1);
  if (st->Step() && st->Int(0) > 0) return;
  db_.Prepare("DELETE FROM blobs WHERE sha1 = ?")->Bind(1, sha1).Step();
  std::error_code ec;
  fs::remove(PathOf(sha1), ec);
}

// Can run at each start, since existing tables are left as they are. For the same reason, a column
// added here doesn't reach a database that already has the table.
void CreateSchema(Db& db) {
  db.Exec(R"SQL(
CREATE TABLE IF NOT EXISTS blobs(
  sha1 TEXT PRIMARY KEY, md5 TEXT NOT NULL, size INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS items(
  id INTEGER PRIMARY KEY, repo TEXT NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL,
  size INTEGER NOT NULL, sha1 TEXT NOT NULL, md5 TEXT NOT NULL,
  created TEXT NOT NULL, modified TEXT NOT NULL, UNIQUE(repo, path, name));
CREATE TABLE IF NOT EXISTS properties(
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  key TEXT NOT NULL, value TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS properties_item ON properties(item_id);
CREATE INDEX IF NOT EXISTS items_sha1 ON items(sha1);
CREATE TABLE IF NOT EXISTS builds(
  name TEXT NOT NULL, number TEXT NOT NULL, started TEXT, stored TEXT NOT NULL,
  document TEXT NOT NULL, PRIMARY KEY(name, number));
CREATE TABLE IF NOT EXISTS ov_repos(
  subject TEXT NOT NULL, name TEXT NOT NULL, attrs TEXT NOT NULL, created TEXT NOT NULL,
  PRIMARY KEY(subject, name));
CREATE TABLE IF NOT EXISTS ov_packages(
  id INTEGER PRIMARY KEY, subject TEXT NOT NULL, repo TEXT NOT NULL, name TEXT NOT NULL,
  attrs TEXT NOT NULL, created TEXT NOT NULL, updated TEXT NOT NULL,
  UNIQUE(subject, repo, name));
CREATE TABLE IF NOT EXISTS ov_versions(
  id INTEGER PRIMARY KEY, package_id INTEGER NOT NULL REFERENCES ov_packages(id) ON DELETE CASCADE,
  name TEXT NOT NULL, attrs TEXT NOT NULL, published INTEGER NOT NULL DEFAULT 0,
  created TEXT NOT NULL, updated TEXT NOT NULL, UNIQUE(package_id, name));
CREATE TABLE IF NOT EXISTS ov_files(
  id INTEGER PRIMARY KEY, version_id INTEGER NOT NULL REFERENCES ov_versions(id) ON DELETE CASCADE,
  subject TEXT NOT NULL, repo TEXT NOT NULL, path TEXT NOT NULL,
  sha1 TEXT NOT NULL, md5 TEXT NOT NULL, size INTEGER NOT NULL, published INTEGER NOT NULL,
  attrs TEXT NOT NULL, created TEXT NOT NULL, UNIQUE(subject, repo, path));
CREATE TABLE IF NOT EXISTS ov_entitlements(
  id TEXT PRIMARY KEY, scope TEXT NOT NULL, access TEXT NOT NULL, keys TEXT NOT NULL,
  path TEXT NOT NULL, created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ov_access_keys(
  owner TEXT NOT NULL, id TEXT NOT NULL, password_hash TEXT NOT NULL, attrs TEXT NOT NULL,
  created TEXT NOT NULL, PRIMARY KEY(owner, id));
CREATE TABLE IF NOT EXISTS ov_logs(
  id INTEGER PRIMARY KEY, subject TEXT NOT NULL, repo TEXT NOT NULL, package TEXT NOT NULL,
  path TEXT NOT NULL, client TEXT NOT NULL, at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS wl_instances(
  name TEXT PRIMARY KEY, url TEXT NOT NULL, username TEXT NOT NULL, location TEXT NOT NULL,
  description TEXT NOT NULL, created TEXT NOT NULL);
)SQL");
}

}  // namespace sandbox
