/*
 * Finds an SQLite library at run time and runs queries through a table of pointers to its
 * functions. The first request loads the library, fills the table by name and wraps it in a
 * Library object that lives until the program ends; later requests get that object or the same
 * error. A run opens one connection, steps each query to its end and copies every value out, so no
 * result depends on SQLite's memory once the connection is closed.
 */
#include "sqlitelibrary.h"

#include <memory>
#include <mutex>
#include <type_traits>

#if defined(_WIN32)
#include <windows.h>
#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif
#else
#include <sqlite3.h>

#include "runtimelibrary.h"
#endif

namespace tdb {
namespace {

// The handful of SQLite's constants tdb uses, as its C interface defines them.
constexpr int kOk = 0;
constexpr int kRow = 100;
constexpr int kDone = 101;
// Without SQLite's create flag, opening a path where no file exists fails instead of making an
// empty database.
constexpr int kOpenReadWrite = 0x00000002;
constexpr int kInteger = 1;
constexpr int kText = 3;
constexpr int kBlob = 4;
constexpr int kNull = 5;

#if defined(_WIN32)
// Declared but not defined: SQLite hands out pointers to these and takes them back, and nothing
// here looks inside, so the Windows build needs no SQLite header.
struct Connection;
struct Statement;
#else
using Connection = sqlite3;
using Statement = sqlite3_stmt;
#endif

// SQLite's entry points, called through pointers of one calling convention:
// Windows' winsqlite3.dll is built with __stdcall, SQLite's own sqlite3.dll
// and Linux's library with the C convention. Each build loads its library
// when the search database is first read.
#define TDB_SQLITE_ENTRIES(CONVENTION)                                                            \
  int(CONVENTION* open)(const char*, Connection**, int, const char*);                             \
  int(CONVENTION* close)(Connection*);                                                            \
  const char*(CONVENTION* message)(Connection*);                                                  \
  int(CONVENTION* prepare)(Connection*, const char*, int, Statement**, const char**);             \
  int(CONVENTION* step)(Statement*);                                                              \
  int(CONVENTION* finalize)(Statement*);                                                          \
  int(CONVENTION* columns)(Statement*);                                                           \
  int(CONVENTION* columnType)(Statement*, int);                                                   \
  long long(CONVENTION* columnInteger)(Statement*, int);                                          \
  const void*(CONVENTION* columnBlob)(Statement*, int);                                           \
  const unsigned char*(CONVENTION* columnText)(Statement*, int);                                  \
  int(CONVENTION* columnBytes)(Statement*, int);

#if defined(_WIN32)
// In 32-bit code a __stdcall function removes its own arguments from the stack and a __cdecl one
// leaves that to the caller, so a call through the wrong type would upset the stack.
#define TDB_SQLITE_CDECL __cdecl
#define TDB_SQLITE_STDCALL __stdcall
#else
#define TDB_SQLITE_CDECL
#define TDB_SQLITE_STDCALL
#endif

struct CEntries {
  TDB_SQLITE_ENTRIES(TDB_SQLITE_CDECL)
};
struct StdcallEntries {
  TDB_SQLITE_ENTRIES(TDB_SQLITE_STDCALL)
};

// The library through one table of entries; every call returns what it
// took, the statement and the connection closed on every path.
template <typename Entries>
class Library final : public SqliteLibrary {
 public:
  // The table is copied, so the caller's may be a local one. The library it points into must stay
  // loaded as long as this object is used.
  explicit Library(const Entries& entries) : entries_(entries) {}

  bool run(const std::string& path, const std::vector<std::string>& queries, std::vector<SqliteRows>& results,
           std::string& error) const override {
    Connection* connection = nullptr;
    const int opened = entries_.open(path.c_str(), &connection, kOpenReadWrite, nullptr);
    const auto closing = [this](Connection* c) {
      if (c != nullptr) (void)entries_.close(c);
    };
    // Owned before the result is checked, because SQLite usually gives a connection even when
    // opening fails; it carries the message and still has to be closed.
    std::unique_ptr<Connection, decltype(closing)> owner(connection, closing);
    if (opened != kOk) {
      error = messageOf(connection, "the database could not be opened");
      return false;
    }
    results.clear();
    for (const std::string& query : queries) {
      // Results line up with the queries by index, and a query without rows keeps an empty entry.
      // After a failure the earlier results remain, with the rows the failing query gave so far.
      results.emplace_back();
      if (!select(connection, query, results.back(), error)) return false;
    }
    return true;
  }

 private:
  // Returns a copy, since SQLite owns the text and may change it at the next call or free it on
  // closing.
  std::string messageOf(Connection* connection, const char* fallback) const {
    const char* text = connection != nullptr ? entries_.message(connection) : nullptr;
    return text != nullptr ? std::string(text) : std::string(fallback);
  }

  bool select(Connection* connection, const std::string& query, SqliteRows& rows, std::string& error) const {
    Statement* statement = nullptr;
    // The -1 reads the query up to its terminating zero. Only the first statement in the string is
    // run, as the tail is not asked for. An empty query prepares without an error but gives no
    // statement, and counts as a failure too.
    if (entries_.prepare(connection, query.c_str(), -1, &statement, nullptr) != kOk || statement == nullptr) {
      error = messageOf(connection, "the query could not be prepared");
      return false;
    }
    // The statement is finalized when this method returns, before `run` closes the connection:
    // sqlite3_close refuses a connection that still has open statements.
    const auto finalizing = [this](Statement* s) { (void)entries_.finalize(s); };
    std::unique_ptr<Statement, decltype(finalizing)> owner(statement, finalizing);
    for (;;) {
      const int stepped = entries_.step(statement);
      if (stepped == kDone) return true;
      // Neither a row nor the end, for example a locked or damaged database; the message is copied
      // before the statement is finalized.
      if (stepped != kRow) {
        error = messageOf(connection, "the query failed");
        return false;
      }
      std::vector<SqliteValue>& row = rows.emplace_back();
      const int count = entries_.columns(statement);
      for (int c = 0; c < count; ++c) row.push_back(valueOf(statement, c));
    }
  }

  // Goes by the type of this one value, which in SQLite may differ from row to row within a
  // column. The type is asked first, as reading a value in another form can convert it.
  SqliteValue valueOf(Statement* statement, int column) const {
    SqliteValue value;
    switch (entries_.columnType(statement, column)) {
      case kNull: value.type = SqliteValue::Type::null; break;
      case kInteger:
        value.type = SqliteValue::Type::integer;
        value.integer = entries_.columnInteger(statement, column);
        break;
      case kText: {
        value.type = SqliteValue::Type::text;
        const unsigned char* text = entries_.columnText(statement, column);
        // Asked after the text: fetching it may convert the value to UTF-8, and the size must be
        // that of the converted bytes. Using the size also keeps any zero bytes inside the text.
        const int size = entries_.columnBytes(statement, column);
        if (text != nullptr && size > 0) value.bytes.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(size));
        break;
      }
      case kBlob: {
        value.type = SqliteValue::Type::blob;
        const void* blob = entries_.columnBlob(statement, column);
        const int size = entries_.columnBytes(statement, column);
        // SQLite gives a null pointer for an empty blob; `bytes` then stays empty, and the type
        // still tells it from a null.
        if (blob != nullptr && size > 0) value.bytes.assign(static_cast<const char*>(blob), static_cast<size_t>(size));
        break;
      }
      // Floating-point values (type 2) end up here: their kind is noted but the number is not
      // kept.
      default: value.type = SqliteValue::Type::other; break;
    }
    return value;
  }

  Entries entries_;
};

// The library's entries by name, each set by `find(entry, name)`, which is
// false when the library has none of that name.
template <typename Entries, typename Find>
bool resolveEntries(Entries& entries, Find find) {
  // Stops at the first name not found, leaving the later entries unset, so a table is usable only
  // when this returns true.
  return find(entries.open, "sqlite3_open_v2") && find(entries.close, "sqlite3_close") &&
         find(entries.message, "sqlite3_errmsg") && find(entries.prepare, "sqlite3_prepare_v2") &&
         find(entries.step, "sqlite3_step") && find(entries.finalize, "sqlite3_finalize") &&
         find(entries.columns, "sqlite3_column_count") && find(entries.columnType, "sqlite3_column_type") &&
         find(entries.columnInteger, "sqlite3_column_int64") && find(entries.columnBlob, "sqlite3_column_blob") &&
         find(entries.columnText, "sqlite3_column_text") && find(entries.columnBytes, "sqlite3_column_bytes");
}

#if defined(_WIN32)

// The DLL's entries by name; false when one is missing.
template <typename Entries>
bool resolveDllEntries(HMODULE module, Entries& entries) {
  return resolveEntries(entries, [module](auto& entry, const char* name) {
    // Each entry has its own function pointer type, deduced from the argument; the reference is
    // stripped to get a type that can be cast to.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(
        reinterpret_cast<void*>(GetProcAddress(module, name)));
    return entry != nullptr;
  });
}

// sqlite3.dll beside tdb.exe, by its full path, so no other folder is searched.
HMODULE loadBesideProgram() {
  wchar_t program[MAX_PATH];
  const DWORD units = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A path that does not fit is cut and MAX_PATH returned, so that value means failure as well as
  // 0 does.
  if (units == 0 || units >= MAX_PATH) return nullptr;
  std::wstring path(program, units);
  const size_t separator = path.find_last_of(L"\\/");
  // Keeps the separator: C:\tools\tdb.exe has its last one at index 8, so the first 9 characters
  // stay and the result is C:\tools\sqlite3.dll.
  path = (separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1)) + L"sqlite3.dll";
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

std::unique_ptr<SqliteLibrary> loadLibrary(std::string& error) {
  // Windows' own copy, from the system folder alone.
  if (HMODULE system = LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    StdcallEntries entries{};
    // The module is deliberately not freed on success, since the table points into it. One that
    // lacks an entry is unloaded and the next place is tried.
    if (resolveDllEntries(system, entries)) return std::make_unique<Library<StdcallEntries>>(entries);
    FreeLibrary(system);
  }
  if (HMODULE beside = loadBesideProgram()) {
    CEntries entries{};
    if (resolveDllEntries(beside, entries)) return std::make_unique<Library<CEntries>>(entries);
    FreeLibrary(beside);
  }
  error = "the Windows Search database needs SQLite: neither Windows' winsqlite3.dll nor a sqlite3.dll beside "
          "tdb.exe is there";
  return nullptr;
}

#else

// Debian's SQLite 3 (libsqlite3-0).
constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

std::unique_ptr<SqliteLibrary> loadLibrary(std::string& error) {
  std::string why;
  const RuntimeLibrary* library = RuntimeLibrary::load(kSqliteLibrary, why);
  CEntries entries{};
  // `why` is handed to both the loading and each lookup, so the error below can end with the
  // reason from whichever failed.
  if (library != nullptr && resolveEntries(entries, [library, &why](auto& entry, const char* name) {
        return library->find(name, entry, why);
      })) {
    return std::make_unique<Library<CEntries>>(entries);
  }
  error = "the Windows Search database needs SQLite: " + why;
  return nullptr;
}

#endif

}  // namespace

const SqliteLibrary* sqliteLibrary(std::string& error) {
  static std::once_flag once;
  static std::unique_ptr<SqliteLibrary> library;
  static std::string loadError;
  // Threads arriving together wait for the one that loads. A failed load is remembered too: it is
  // not tried again, and each later call gets the same error. The static keeps ownership, so
  // callers must not delete the pointer.
  std::call_once(once, [] { library = loadLibrary(loadError); });
  if (!library) error = loadError;
  return library.get();
}

}  // namespace tdb
