// The parsers of outside input, fed mutated forms of valid input (a fixed
// number of cases from a fixed seed): each case is refused with a 400 or
// accepted, and what is accepted works.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "archive.hpp"
#include "support/sandbox_process.hpp"
#include "uql.hpp"
#include "util.hpp"

namespace {

// Makes one to three edits: cut out up to four bytes, insert a token, overwrite a byte or drop the
// tail. A cut at position 0 empties the text, so later edits must cope with an empty one; at is
// then 0.
std::string Mutate(std::string s, std::mt19937& gen) {
  static const std::string pieces[] = {"{", "}",    "[",   "]",      "(",    ")",     "\"", ",",
                                       ":", "$and", "$or", "$match", "@",    "\\",    "*",  "?",
                                       "'", ";",    "--",  "\x00",   "\xff", "1e999", "-1"};
  for (unsigned n = 1 + gen() % 3; n > 0; --n) {
    size_t at = s.empty() ? 0 : gen() % s.size();
    switch (gen() % 4) {
      case 0:
        s.erase(at, 1 + gen() % 4);
        break;
      case 1:
        s.insert(at, pieces[gen() % std::size(pieces)]);
        break;
      case 2:
        if (!s.empty()) s[at] = static_cast<char>(gen() & 0xff);
        break;
      default:
        s = s.substr(0, at);
    }
  }
  return s;
}

// Both the parser and the SQL it produces are under test: each accepted query is run against a
// real table. An exception other than HttpError from the parser is not caught here and fails the
// test.
TEST(MutationTest, EveryQueryThatParsesRunsAsValidSql) {
  sandboxtest::TempDir dir;
  sandbox::Db db(dir.Path() / "q.db");
  sandbox::CreateSchema(db);
  // One row gives the conditions something to evaluate and lets the count at the end show whether
  // the table was altered.
  db.Exec(
      "INSERT INTO items(repo, path, name, size, sha1, md5, created, modified) "
      "VALUES('r', 'a', 'x.zip', 5, 's', 'm', 'c', 'c')");
  const std::vector<std::string> seeds = {
      R"(items.find({"repo": "r","@k": {"$match" : "v"},"$or": [{"$and": [{"path": {"$match":"a"},"name":{"$match":"*.zip"}}]}]}).include("name","repo","path","actual_md5","actual_sha1","size"))",
      R"(items.find({"size": {"$gt": 1, "$lte": 10}, "$or": [{"name": "x.zip"}, {"@p": {"$ne": "1"}}]}).sort({"$desc": ["size"]}).limit(5))",
  };
  std::mt19937 gen(4242);
  int parsed = 0, refused = 0;
  for (int i = 0; i < 20000; ++i) {
    // The two seeds take turns, even cases using the first and odd cases the second.
    std::string q = Mutate(seeds[static_cast<size_t>(i) % seeds.size()], gen);
    try {
      auto query = sandbox::ParseUql(q);
      ++parsed;
      // A query that parses must translate into SQL that runs.
      EXPECT_NO_THROW(sandbox::RunUql(db, query)) << q;
    } catch (const sandbox::HttpError& e) {
      // Only a refusal by ParseUql arrives here; an exception from RunUql is caught by
      // EXPECT_NO_THROW and counts as a failure.
      EXPECT_EQ(e.status, 400);
      ++refused;
    }
  }
  // Both outcomes must be common, or the mutations would be too mild or too harsh to test
  // anything.
  EXPECT_GT(parsed, 100);
  EXPECT_GT(refused, 100);
  auto st = db.Prepare("SELECT count(*) FROM items");
  ASSERT_TRUE(st->Step());
  EXPECT_EQ(st->Int(0), 1);
}

TEST(MutationTest, MangledArchivesAreRefusedOrUnpackedWithinTheFolder) {
  sandboxtest::TempDir dir;
  sandbox::Db db(dir.Path() / "a.db");
  sandbox::CreateSchema(db);
  sandbox::BlobStore blobs(db, dir.Path());
  // A small valid archive with one stored entry, made by hand.
  auto u16 = [](std::string& s, uint16_t v) {
    // Low byte first, as the ZIP format requires: 0x1234 is written as 34 12.
    s += static_cast<char>(v & 0xff), s += static_cast<char>(v >> 8);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xffff), u16(s, static_cast<uint16_t>(v >> 16));
  };
  std::string zip, name = "dir/a.txt", data = "hello archive";
  uint32_t crc = 0x0;
  {
    // CRC-32 of data, bit by bit.
    crc = 0xffffffff;
    for (unsigned char c : data) {
      crc ^= c;
      // The subtraction gives all ones when the lowest bit is set and zero otherwise, so the
      // polynomial is applied only for a set bit.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    crc ^= 0xffffffff;
  }
  // The local header comes directly before the name and data. The length is written twice because
  // a stored entry has the same size packed and unpacked.
  u32(zip, 0x04034b50), u16(zip, 20), u16(zip, 0), u16(zip, 0), u32(zip, 0), u32(zip, crc);
  u32(zip, static_cast<uint32_t>(data.size())), u32(zip, static_cast<uint32_t>(data.size()));
  u16(zip, static_cast<uint16_t>(name.size())), u16(zip, 0);
  zip += name + data;
  // Taken after the local entry and before the directory is appended, since the end record must
  // point at the directory's start: 30 header bytes, 9 of name and 13 of data give 52.
  uint32_t cdOffset = static_cast<uint32_t>(zip.size());
  std::string cd;
  u32(cd, 0x02014b50), u16(cd, 20), u16(cd, 20), u16(cd, 0), u16(cd, 0), u32(cd, 0), u32(cd, crc);
  u32(cd, static_cast<uint32_t>(data.size())), u32(cd, static_cast<uint32_t>(data.size()));
  u16(cd, static_cast<uint16_t>(name.size())), u16(cd, 0), u16(cd, 0), u16(cd, 0), u16(cd, 0),
      u32(cd, 0), u32(cd, 0);
  cd += name;
  zip += cd;
  u32(zip, 0x06054b50), u16(zip, 0), u16(zip, 0), u16(zip, 1), u16(zip, 1),
      u32(zip, static_cast<uint32_t>(cd.size()));
  u32(zip, cdOffset), u16(zip, 0);

  auto explode = [&](const std::string& bytes) {
    auto file = dir.Path() / "in.zip";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before it is opened for unpacking. Each call overwrites the same file.
    std::ofstream(file, std::ios::binary) << bytes;
    return sandbox::ExplodeArchive(blobs, file, static_cast<int64_t>(bytes.size()));
  };
  // The unchanged archive must unpack first; otherwise refusals of its mutated forms would prove
  // nothing.
  auto good = explode(zip);
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].path, "dir/a.txt");
  EXPECT_EQ(good[0].info.size, static_cast<int64_t>(data.size()));

  std::mt19937 gen(99);
  int refused = 0;
  // Bytes are overwritten in place, so the length stays the same. A mutation may hit a field that
  // does not matter, or write the value already there, so some archives are still accepted and
  // their paths are checked.
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = zip;
    for (unsigned n = 1 + gen() % 3; n > 0; --n)
      bytes[gen() % bytes.size()] = static_cast<char>(gen() & 0xff);
    try {
      for (const auto& e : explode(bytes)) {
        EXPECT_EQ(e.path.find(".."), std::string::npos) << e.path;
        EXPECT_NE(e.path.front(), '/') << e.path;
      }
    } catch (const sandbox::HttpError& e) {
      EXPECT_EQ(e.status, 400);
      ++refused;
    }
  }
  EXPECT_GT(refused, 100);
}

}  // namespace
