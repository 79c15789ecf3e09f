// Metadata in SQLite (every statement with bound parameters) and file
// contents on disk, stored once per SHA-1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sandbox {

// A value bound to a statement parameter.
using SqlValue = std::variant<std::nullptr_t, int64_t, std::string>;

// One prepared statement; parameters are bound by position, never pasted into the text.
class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& Bind(int index, const SqlValue& value);
  Stmt& BindAll(const std::vector<SqlValue>& values);
  // Advances to the next row; false once the statement is done.
  bool Step();
  std::string Text(int col) const;
  int64_t Int(int col) const;
  bool IsNull(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The database of one data folder. Callers hold Lock() around each unit of work.
class Db {
 public:
  explicit Db(const std::filesystem::path& file);
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  void Exec(const std::string& sql);
  std::unique_ptr<Stmt> Prepare(const std::string& sql) { return std::make_unique<Stmt>(db_, sql); }
  int64_t LastInsertId() const;
  int Changes() const;

 private:
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
};

// Begins a transaction and rolls it back unless Commit() is called.
class Transaction {
 public:
  explicit Transaction(Db& db);
  ~Transaction();
  void Commit();

 private:
  Db& db_;
  bool done_ = false;
};

struct BlobInfo {
  std::string sha1;
  std::string md5;
  int64_t size = 0;
};

// An upload being written to a temporary file while its digests are computed.
class PendingBlob {
 public:
  PendingBlob(const std::filesystem::path& tmpDir);
  ~PendingBlob();
  PendingBlob(const PendingBlob&) = delete;
  PendingBlob& operator=(const PendingBlob&) = delete;
  bool Write(const char* data, size_t len);
  // Closes the file and computes the digests.
  BlobInfo Finish();
  const std::filesystem::path& Path() const { return path_; }
  // Keeps the file from being removed (it has been moved into the store).
  void Release() { released_ = true; }

 private:
  bool Flush();
  std::filesystem::path path_;
  int fd_ = -1;
  std::unique_ptr<class Digests> digests_;
  std::string buffer_;  // the network hands over small pieces; the disk gets large writes
  bool released_ = false;
};

// Contents of every service, one file per SHA-1 under DIR/blobs.
class BlobStore {
 public:
  BlobStore(Db& db, const std::filesystem::path& dataDir);
  std::unique_ptr<PendingBlob> Begin() { return std::make_unique<PendingBlob>(tmpDir_); }
  // Moves a finished upload into the store (or drops it when the content is
  // already there) and records it. Call with the database lock held.
  void Commit(PendingBlob& pending, const BlobInfo& info);
  // Looks up stored content by SHA-1. Call with the database lock held.
  std::optional<BlobInfo> Find(const std::string& sha1);
  std::filesystem::path PathOf(const std::string& sha1) const;
  // Removes content that no item refers to any more. Call with the database lock held.
  void DropIfUnused(const std::string& sha1);

 private:
  Db& db_;
  std::filesystem::path blobDir_;
  std::filesystem::path tmpDir_;
};

// Creates every table of the sandbox when missing.
void CreateSchema(Db& db);

}  // namespace sandbox
