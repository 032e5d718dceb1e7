// SQLite for reading the Windows Search database, as each build has it,
// loaded when first asked: the Linux build Debian's libsqlite3.so.0; the
// Windows build Windows' own winsqlite3.dll, or a sqlite3.dll placed beside
// tdb.exe. tdb runs where neither exists and says what the search database
// needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tdb {

// One value of a result row.
struct SqliteValue {
  enum class Type { null, integer, text, blob, other } type = Type::null;
  int64_t integer = 0;
  std::string bytes;  // text (UTF-8) or blob
};

using SqliteRows = std::vector<std::vector<SqliteValue>>;

class SqliteLibrary {
 public:
  virtual ~SqliteLibrary() = default;

  // Opens the database file at `path` (UTF-8), runs each of `queries` and
  // gives each one's rows in `results`; false with `error` set at the first
  // failure. The file is opened for reading and writing: only private copies
  // are given, since SQLite writes beside a database in WAL mode even to read
  // it.
  [[nodiscard]] virtual bool run(const std::string& path, const std::vector<std::string>& queries,
                                 std::vector<SqliteRows>& results, std::string& error) const = 0;
};

// The library, loaded once; null with `error` saying what is missing.
const SqliteLibrary* sqliteLibrary(std::string& error);

}  // namespace tdb
