/*
 * Builds a lookup from thumbnail id to indexed item out of a Windows 11 search database. The
 * reading step turns away files it cannot use, copies the database into a private folder and runs
 * two queries on that copy: the first learns which column numbers stand for the wanted properties,
 * the second fetches their values, one property per row. Rows are gathered by WorkId, and the
 * items that turn out to have a thumbnail id are moved into byId_, where lookups search. A lookup
 * therefore finds only what an earlier read stored.
 */
#include "searchdatabase.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "commandline.h"
#include "privatecopy.h"
#include "sqlitelibrary.h"
#include "text/utf16.h"

namespace tdb {
namespace {

constexpr const char* kMetadataTable = "SystemIndex_1_PropertyStore_Metadata";
constexpr const char* kPropertyTable = "SystemIndex_1_PropertyStore";

// The properties tdb joins, found by their names in the metadata table: the
// column numbers differ between databases.
enum Property { thumbnailId, itemPath, fileName, size, modified, created, accessed, propertyCount };
// Indexed by Property, so the order here must match the enum's.
constexpr const char* kPropertyNames[propertyCount] = {
    "System.ThumbnailCacheId", "System.ItemPathDisplay", "System.FileName", "System.Size",
    "System.DateModified",     "System.DateCreated",     "System.DateAccessed"};

// Paths longer than this are cut: Windows' own limit is 32,767 units.
constexpr size_t kMaxTextBytes = 3 * 32767;

// An 8-byte value as Windows 11 stores ids, sizes and FILETIMEs: the blob's
// bytes as a little-endian u64; an integer as it is.
bool u64Of(const SqliteValue& value, uint64_t& out) {
  // A negative integer keeps its 64 bits: -1 becomes 0xFFFFFFFFFFFFFFFF, so ids with the top bit
  // set survive.
  if (value.type == SqliteValue::Type::integer) {
    out = static_cast<uint64_t>(value.integer);
    return true;
  }
  if (value.type != SqliteValue::Type::blob || value.bytes.size() != 8) return false;
  out = 0;
  // Runs from the last byte to the first, so the bytes 01 02 followed by six zeros give 0x0201, or
  // 513.
  for (size_t i = 8; i-- > 0;) out = out << 8 | static_cast<uint8_t>(value.bytes[i]);
  return true;
}

// Text as stored: UTF-8 text, or a blob of UTF-16LE units.
std::string textOf(const SqliteValue& value) {
  std::string text;
  if (value.type == SqliteValue::Type::text) {
    text = value.bytes;
  } else if (value.type == SqliteValue::Type::blob) {
    std::u16string units;
    // An odd last byte is dropped: five bytes give two units. Each byte passes through uint8_t
    // because a signed char of 0x80 or more would spread its sign into the high byte.
    for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
      units.push_back(static_cast<char16_t>(static_cast<uint8_t>(value.bytes[i]) |
                                            static_cast<uint8_t>(value.bytes[i + 1]) << 8));
    }
    (void)utf16::toUtf8(units.data(), units.size(), utf16::LoneSurrogate::replace, &text);
  }
  // A UTF-16 unit needs at most three bytes of UTF-8, so a path within Windows' limit is never
  // cut.
  if (text.size() > kMaxTextBytes) text.resize(kMaxTextBytes);
  return text;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Windows 7 to 10 keep the index in an ESE database (Windows.edb), whose
// page header holds 0x89ABCDEF at byte 4.
bool isEseDatabase(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char bytes[8] = {};
  // A file that cannot be opened or has fewer than eight bytes leaves gcount below 8 and counts as
  // no ESE database.
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  return in.gcount() == 8 && bytes[4] == 0xEF && bytes[5] == 0xCD && bytes[6] == 0xAB && bytes[7] == 0x89;
}

// What the rows of one WorkId have given so far. The flag tells an id of 0 from no id at all.
struct Item {
  bool hasId = false;
  uint64_t id = 0;
  SearchItem item;
};

// A time that cannot be read becomes 0, while size and id record failure in their flags.
void setProperty(Item& item, int property, const SqliteValue& value) {
  uint64_t number = 0;
  switch (property) {
    case thumbnailId: item.hasId = u64Of(value, item.id); break;
    case itemPath: item.item.path = textOf(value); break;
    case fileName: item.item.fileName = textOf(value); break;
    case size: item.item.hasSize = u64Of(value, item.item.size); break;
    case modified: item.item.modified = u64Of(value, number) ? number : 0; break;
    case created: item.item.created = u64Of(value, number) ? number : 0; break;
    case accessed: item.item.accessed = u64Of(value, number) ? number : 0; break;
    default: break;
  }
}

}  // namespace

bool SearchDatabase::read(const std::string& file, std::string& error) {
  file_ = file;
  const std::filesystem::path path = pathFromUtf8(file);
  std::error_code failed;
  if (!std::filesystem::is_regular_file(path, failed)) {
    error = "no such file";
    return false;
  }
  // The extension also catches an .edb file whose header does not match.
  if (isEseDatabase(path) || lowerCase(utf8Of(path.extension())) == ".edb") {
    error = "Windows 7 to 10 keep their search index in Windows.edb (an ESE database), which tdb does not read; "
            "it reads Windows 11's Windows.db";
    return false;
  }
  const SqliteLibrary* sqlite = sqliteLibrary(error);
  if (sqlite == nullptr) return false;

  PrivateCopy copy;
  if (!copy.make(error)) return false;
  const std::string name = "Windows.db";
  if (!copy.copy(path, name, error)) return false;
  // Recent commits may exist only in the -wal file. SQLite looks for it beside the database under
  // the same name plus suffix, so the copies keep that pattern.
  for (const char* suffix : {"-wal", "-shm"}) {
    std::filesystem::path companion = path;
    companion += suffix;
    if (std::filesystem::is_regular_file(companion, failed) && !copy.copy(companion, name + suffix, error)) {
      return false;
    }
  }

  std::vector<SqliteRows> results;
  const std::string copied = utf8Of(copy.folder() / name);
  if (!sqlite->run(copied, {std::string("SELECT Id, Name FROM ") + kMetadataTable}, results, error)) {
    error = "not a Windows Search database (" + error + ")";
    return false;
  }
  std::map<int64_t, int> propertyOfColumn;
  for (const std::vector<SqliteValue>& row : results[0]) {
    if (row.size() != 2 || row[0].type != SqliteValue::Type::integer) continue;
    for (int p = 0; p < propertyCount; ++p) {
      if (row[1].type == SqliteValue::Type::text && row[1].bytes == kPropertyNames[p]) propertyOfColumn[row[0].integer] = p;
    }
  }
  bool hasId = false;
  std::string columns;
  for (const auto& [column, property] : propertyOfColumn) {
    hasId |= property == thumbnailId;
    // Only column numbers enter the query text: keys 12 and 40 give "12,40".
    columns += (columns.empty() ? "" : ",") + std::to_string(column);
  }
  // Without this property no item could be looked up. Past this check the IN list has at least one
  // number.
  if (!hasId) {
    error = std::string("a Windows Search database whose ") + kMetadataTable + " names no System.ThumbnailCacheId";
    return false;
  }
  const std::string query = std::string("SELECT WorkId, ColumnId, Value FROM ") + kPropertyTable +
                            " WHERE ColumnId IN (" + columns + ") ORDER BY WorkId";
  if (!sqlite->run(copied, {query}, results, error)) {
    error = "its property store cannot be read (" + error + ")";
    return false;
  }
  std::map<int64_t, Item> items;
  for (const std::vector<SqliteValue>& row : results[0]) {
    if (row.size() != 3 || row[0].type != SqliteValue::Type::integer || row[1].type != SqliteValue::Type::integer) {
      continue;
    }
    const auto property = propertyOfColumn.find(row[1].integer);
    if (property != propertyOfColumn.end()) setProperty(items[row[0].integer], property->second, row[2]);
  }
  for (auto& [workId, item] : items) {
    (void)workId;
    if (item.hasId) byId_.emplace(item.id, std::move(item.item));
  }
  return true;
}

// Null when no item has the id. The pointer leads into byId_, so it must not outlive this object.
const SearchItem* SearchDatabase::itemOf(uint64_t id) const {
  const auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : &found->second;
}

}  // namespace tdb
