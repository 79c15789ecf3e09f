// The query language of the Stavora search endpoint:
//   items.find(<criteria>).include(<fields>)[.sort(...)][.offset(n)][.limit(n)]
// translated into one SQL statement whose every value is a bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store.hpp"

namespace sandbox {

struct UqlQuery {
  std::string where;                 // SQL condition over the items table
  std::vector<SqlValue> params;      // its parameters, in order
  std::vector<std::string> include;  // result fields, in the order asked
  std::string orderBy = "id";        // SQL column list, from a fixed set
  int64_t offset = 0;
  int64_t limit = -1;  // -1: no limit
};

// Parses a query text; throws HttpError 400 with the reason when it does not parse.
UqlQuery ParseUql(const std::string& text);

// Runs a parsed query and gives the JSON answer {"results": [...], "range": {...}}.
// Call with the database lock held.
std::string RunUql(Db& db, const UqlQuery& query);

}  // namespace sandbox
