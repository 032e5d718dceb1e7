/*
 * Holds the fixed list that ties each command's name to its help line and to the function that
 * makes it, and builds from that list the names shown in messages.
 */
#include "commands/table.h"

namespace tdb {

const std::vector<CommandRow>& commandTable() {
  // Built on the first call and kept until the process ends, so the returned reference stays
  // valid.
  static const std::vector<CommandRow> table = {
      {"info", "describe every page: container, size, depth, resolution", makeInfoCommand},
      {"extract", "decode pages into PNG files", makeExtractCommand},
      {"sheet", "PNG sheets showing every page, each labelled with its number and name", makeSheetCommand},
      {"report", "an HTML page of every page: picture, description, records, checksums", makeReportCommand},
      {"help", "the help of a command: tdb help COMMAND", makeHelpCommand},
      {"verify", "check every checksum and stated size; a line per problem, a summary per file", makeVerifyCommand},
      {"carve", "find thumbnails in disk images and unallocated space: cache entries, Thumbs.db files and fragments",
       makeCarveCommand},
  };
  return table;
}

std::string commandNames() {
  std::string names;
  for (const CommandRow& row : commandTable()) {
    // The separator goes before each name but the first: "info", then "info, extract".
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

}  // namespace tdb
