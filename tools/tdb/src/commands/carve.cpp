// tdb carve: thumbnails found in any bytes (a disk image, unallocated space,
// a pagefile) without their file system, each find a record printed as
// `info` prints pages and, with -o, its picture written under a name that
// carries its offset in the image.
#include <cinttypes>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "arguments.h"
#include "carvehtml.h"
#include "carver.h"
#include "commandline.h"
#include "commands/options.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "manifest.h"
#include "filerun.h"
#include "output.h"
#include "outputfolder.h"
#include "outputnames.h"
#include "pagetext.h"
#include "pngwriter.h"
#include "recoveredentry.h"
#include "reporthtml.h"
#include "safetext.h"

namespace tdb {
namespace {

// Carves thumbnails out of raw bytes and reports them in one of three forms. The run checks and
// opens the output folders first, then takes the images one after another: open, carve, write
// pictures, print. One CarveResult per image feeds the picture writer, the report and whichever
// printer the form selects, so they agree on offsets and on cache numbers. A failure with one
// image is noted and the run goes on to the next; it shows only in the exit code. The report and
// then the manifest are written after the last image, and the JSON document is printed last.
constexpr const char* carveHelp = R"(Reads each IMAGE as bytes (a raw disk or partition image, exported
unallocated space, a pagefile, a cache file; an E01 image where the build
reads them) and finds, wherever they lie:
  entry         a thumbnail cache entry whose header checksum holds; its
                data checksum tells whether the payload is whole; entries
                that lie end to end are one cache (with its file header)
  compound      a whole compound file (Thumbs.db) at a 512-byte boundary,
                listed with its streams and Catalog
  xp-stream     a Thumbs.db stream of Windows XP without its file: header
                and JPEG, kept only when the picture decodes
  vista-stream  the same of Windows Vista to 11: header and PNG or JPEG
  index         a thumbcache_idx.db header and its records
A find is "whole" when every byte it states is in the image and checks out,
"partial" otherwise. With -o DIR each picture is written below the image's
own folder (its path, as extract mirrors a database's) as OFFSET-KIND.png
(decoded), or with --raw as stored, each thumbnail stream of a compound
file as OFFSET-compound-STREAM.png (read through the compound file, its
sectors wherever they lie), and manifest.json and manifest.csv
record the run: the images with their digests, each file written with its
offset, id and checksum state. A folder that holds a manifest is refused.
With -o DIR --report, DIR/index.html shows the run as tdb report shows
databases: the case (tdb's version, the command, when, each image's size,
times, SHA-256 and MD5), a summary row per image (finds of each kind,
caches, whole and partial finds, pictures written) and a section per image
with every find (offset, kind, layout, id, name, sizes, checksums) beside
its picture, partial ones marked; over --pictures-per-page finds the
sections are on pages of their own (DIR/report-001.html, ...), linked from
the summary. A folder that holds an index.html or a report-001.html is
refused too. It needs no server and no network: open it from the folder.
With --json, standard output holds one JSON document:
  {"images": [{"image": NAME, "source": "raw" or "E01", "size": BYTES,
    "finds": [{"offset": O, "kind": KIND, "whole": true or false, ...}],
    "caches": [{"cache": C, "offset": O, "entries": N, "fileHeader": ...}],
    "written": [{"file": NAME, "offset": O, "kind": KIND, "stream": S}]}],
   "manifest": ["manifest.json", "manifest.csv"], "report": ["index.html", ...]}
("manifest" with -o, "report" with --report.) An image that cannot be read
gives {"image": NAME, "error": TEXT}.)";

// Chosen once in runCarve from the two flags. Text and CSV are printed as each image is finished,
// while JSON is collected and printed as one document at the end.
enum class CarveForm { text, json, csv };

// FileCommand reaches the arguments through a member called files, so that name has to stay. The
// member initializers are the values that hold when an option is not given on the command line.
struct CarveOptions {
  FileArguments files;
  std::string outputDir;
  bool raw = false;
  bool report = false;
  int32_t picturesPerPage = defaultPicturesPerPage;
  bool json = false;
  bool csv = false;
  int32_t jobs = 1;
  int32_t pngLevel = defaultPngLevel;
};

// The dependencies between options are left to the parser: --raw and --report need -o, and
// --pictures-per-page needs --report and so -o as well. runCarve can therefore rely on an output
// folder whenever options.report is set.
void addCarveOptions(CLI::App& command, CarveOptions& options, int32_t cores) {
  command.add_option("IMAGE", options.files.files, "disk images or any files to carve")->required();
  CLI::Option* output = command.add_option("-o,--output-dir", options.outputDir, "write each picture found into DIR");
  command.add_flag("--raw", options.raw, "write the pictures as stored rather than decoded to PNG")->needs(output);
  CLI::Option* reportFlag = command
                                .add_flag("--report", options.report,
                                          "write DIR/index.html, every find beside its picture (below)")
                                ->needs(output);
  command
      .add_option("--pictures-per-page", options.picturesPerPage,
                  "finds on one page of the report (default " + std::to_string(defaultPicturesPerPage) +
                      "); beyond, each image's section is on a page of its own")
      ->check(CLI::Range(1, 1000000))
      ->needs(reportFlag);
  // --csv excludes this flag, so at most one of the two is set by the time runCarve picks the
  // form.
  CLI::Option* jsonFlag = command.add_flag("--json", options.json, "print one JSON document (below)");
  command.add_flag("--csv", options.csv, "print one CSV row per find, after a header row")->excludes(jsonFlag);
  addJobsOption(command, options.jobs, cores);
  addPngLevelOption(command, options.pngLevel);
  command.footer(carveHelp);
}

const char* stateName(bool whole) {
  return whole ? "whole" : "partial";
}

// The layout's version as a find states it: the file header's, or the
// entry header's own (20, 21; 32 for any of 26 to 32).
uint32_t layoutVersion(const CarveFind& find) {
  // A find without a layout gives 0, which stands for no version.
  return find.layout != nullptr ? find.layout->version : 0;
}

std::string checksumState(const StoredChecksum& checksum) {
  return checksum.ok() ? "ok" : "bad";
}

// The cut test comes first: when the payload runs past what the image holds, a checksum result
// would say nothing about the stored data, so "cut" takes the place of "ok" or "bad".
std::string dataState(const CarveFind& find) {
  if (!find.payloadHeld) return "cut";
  return checksumState(find.dataChecksum);
}

// "96:1234, 256:5678": the caches a record names an entry in, by size name.
std::string recordCaches(const cacheindex::IndexHeader& header, const cacheindex::IndexRecord& record) {
  std::string text;
  // offsets[i] and cacheNames[i] run in parallel, and the layout's cacheFiles says how many slots
  // count.
  for (uint32_t i = 0; i < header.layout->cacheFiles; ++i) {
    if (cacheindex::namesNoEntry(record.offsets[i])) continue;
    // The separator depends on the text so far and not on i, because slots may be skipped: with
    // the first slot empty and 5678 in the one named 256, the result is "256:5678" with no leading
    // comma.
    if (!text.empty()) text += ", ";
    text += std::string(header.layout->cacheNames[i]) + ":" + std::to_string(record.offsets[i]);
  }
  return text;
}

// How many finds of each kind, for the summary line.
std::string findCounts(const CarveResult& result) {
  // The kind's numeric value is the index, so this relies on CarveKind running from 0 to 4 in the
  // order entry, compound file, the two stream kinds, index. A new kind needs a larger array and a
  // part of its own in the line below.
  size_t counts[5] = {};
  for (const CarveFind& find : result.finds) ++counts[static_cast<size_t>(find.kind)];
  const auto part = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // Both stream kinds are added into one figure. With counts of 3, 1, 2, 1, 0 and one cache, the
  // line reads "3 entries in 1 cache, 1 compound file, 3 stream fragments, 0 indexes".
  return part(counts[0], "entry", "entries") + " in " + part(result.caches.size(), "cache", "caches") + ", " +
         part(counts[1], "compound file", "compound files") + ", " +
         part(counts[2] + counts[3], "stream fragment", "stream fragments") + ", " +
         part(counts[4], "index", "indexes");
}

// Prints the summary line, then a row per find with its details, then the caches that the entry
// rows refer to by number.
void printText(const std::string& argument, const ImageSource& image, const CarveResult& result) {
  printOut("%s: %s image, %" PRIu64 " bytes: %s\n", displayName(argument).c_str(), image.kind(), result.imageSize,
           findCounts(result).c_str());
  if (result.finds.empty()) return;
  printOut("          offset  kind          state    details\n");
  for (const CarveFind& f : result.finds) {
    // The columns common to all kinds end without a newline; each case below has to finish the
    // line itself.
    printOut("  %14" PRIu64 "  %-12s  %-7s  ", f.offset, carveKindName(f.kind), stateName(f.whole));
    switch (f.kind) {
      case CarveKind::cacheEntry:
        // f.cache counts from 0 and is shown from 1, matching the numbers of the cache lines at
        // the end. findJson and printCsv add the same 1, so a cache has one number in every form.
        printOut("%s, id %s, entry %" PRIu32 " bytes, payload %s %" PRIu32
                 " bytes, header %s, data %s, cache %zu, "
                 "name %s\n",
                 carvedRelease(f, result).c_str(), hexDigits(f.hash).c_str(), f.entrySize,
                 payloadFormatName(f.picture.format), f.storedSize, checksumState(f.headerChecksum).c_str(),
                 dataState(f).c_str(), f.cache + 1, shownName(f.name, f.nameCut).c_str());
        break;
      case CarveKind::xpStream:
      case CarveKind::vistaStream:
        printOut("%s %" PRIu32 " x %" PRIu32 ", stated %" PRIu32 " bytes, %" PRIu32 " held",
                 payloadFormatName(f.picture.format), f.width, f.height, f.statedSize, f.picture.size);
        // UINT64_MAX marks a stream that lies in no compound file that was found. Offset 0 could
        // not serve as the mark, being a real offset.
        if (f.within != UINT64_MAX) printOut(", in the compound file at %" PRIu64, f.within);
        printOut("\n");
        break;
      case CarveKind::compoundFile: {
        // The records are reached through a pointer that only the compound file cases follow, here
        // and in the other two forms.
        const FileRecords& records = *f.records;
        printOut("%" PRIu64 " bytes, %zu elements%s\n", f.extent, records.entries.size(),
                 records.hasCatalog ? ", Catalog" : "");
        for (const PageRecord& element : records.entries) {
          // Elements that are not streams are passed over, though the count printed above includes
          // them, so fewer lines than elements is normal. JSON and CSV list every element.
          if (!element.isStream) continue;
          // The temporary strings behind these c_str() calls live until the whole printOut call
          // has ended, which is why they can be built inside the argument list.
          printOut("                    stream %-20s %8" PRIu64 " bytes  %-5s  %-10s  %s%s\n",
                   terminalText(element.stream).c_str(), element.streamSize, streamStyleName(element.style),
                   payloadFormatName(element.payload), shownName(element.original, element.originalCut).c_str(),
                   element.modified.empty() ? "" : (" (" + element.modified + ")").c_str());
        }
        printRemoved(records);
        break;
      }
      case CarveKind::index: {
        const cacheindex::IndexHeader& header = f.indexHeader;
        // The first two figures are what the header states; the last is how many records were
        // actually read, and the three need not agree.
        printOut("version %" PRIu32 " (%s), %" PRIu32 " of %" PRIu32 " records used, %zu read\n", header.version,
                 header.layout->release, header.recordsUsed, header.recordsInFile, f.indexRecords.size());
        for (const cacheindex::IndexRecord& record : f.indexRecords) {
          printOut("                    record %6" PRIu32 "  id %s  flags %08" PRIx32 "  %s\n", record.position,
                   hexDigits(record.hash).c_str(), record.flags, recordCaches(header, record).c_str());
        }
        break;
      }
    }
  }
  for (size_t c = 0; c < result.caches.size(); ++c) {
    const CarvedCache& cache = result.caches[c];
    printOut(
        "  cache %zu at %" PRIu64 ": %zu entr%s to %" PRIu64 ", %s\n", c + 1, cache.offset, cache.entries,
        cache.entries == 1 ? "y" : "ies", cache.end,
        cache.hasFileHeader
            ? ("file header of version " + std::to_string(cache.version) + " (" + cache.layout->release + ")").c_str()
            : "no file header found");
  }
}

// Builds the JSON object of one find. The type keeps keys in the order they are set, so the order
// of the statements here is the order in the output.
nlohmann::ordered_json findJson(const CarveFind& f, const CarveResult& result) {
  nlohmann::ordered_json object = {{"offset", f.offset}, {"kind", carveKindName(f.kind)}, {"whole", f.whole}};
  switch (f.kind) {
    case CarveKind::cacheEntry:
      object["layout"] = layoutVersion(f);
      object["release"] = carvedRelease(f, result);
      object["hash"] = hexDigits(f.hash);
      addNameJson(object, "name", f.name, f.nameExact, f.nameCut);
      object["entrySize"] = f.entrySize;
      object["storedSize"] = f.storedSize;
      object["payload"] = payloadFormatName(f.picture.format);
      // Some entry layouts have no width field. Their finds leave both keys out, so that a reader
      // does not take an unset number for a stored size.
      if (f.layout->widthField != cachelayout::kAbsent) {
        object["width"] = f.width;
        object["height"] = f.height;
      }
      object["headerChecksum"] = checksumJson(f.headerChecksum);
      object["dataChecksum"] = checksumJson(f.dataChecksum);
      // JSON keeps this apart from the checksum, where text and CSV fold the two into the one word
      // "cut".
      object["payloadHeld"] = f.payloadHeld;
      object["cache"] = f.cache + 1;
      break;
    case CarveKind::xpStream:
    case CarveKind::vistaStream:
      object["statedSize"] = f.statedSize;
      object["payload"] = payloadFormatName(f.picture.format);
      object["pictureOffset"] = f.picture.offset;
      object["pictureSize"] = f.picture.size;
      object["width"] = f.width;
      object["height"] = f.height;
      if (f.within != UINT64_MAX) object["within"] = f.within;
      break;
    case CarveKind::compoundFile: {
      object["extent"] = f.extent;
      object["hasCatalog"] = f.records->hasCatalog;
      // Created as an array explicitly: a default JSON value is null, and a compound file without
      // elements should print [] instead. The other lists in the document are made the same way.
      nlohmann::ordered_json streams = nlohmann::ordered_json::array();
      for (const PageRecord& element : f.records->entries) {
        nlohmann::ordered_json stream;
        addNameJson(stream, "stream", element.stream, element.streamExact, false);
        stream["isStream"] = element.isStream;
        stream["size"] = element.streamSize;
        stream["style"] = streamStyleName(element.style);
        stream["payload"] = payloadFormatName(element.payload);
        stream["page"] = element.page;
        // Without a Catalog entry the keys are missing altogether, which tells "not in the
        // Catalog" from "in the Catalog with an empty name".
        if (element.inCatalog) {
          addNameJson(stream, "original", element.original, element.originalExact, element.originalCut);
          stream["modified"] = element.modified;
        }
        streams.push_back(std::move(stream));
      }
      object["elements"] = std::move(streams);
      nlohmann::ordered_json removed = nlohmann::ordered_json::array();
      for (const OrphanRecord& orphan : f.records->orphans) removed.push_back(removedJson(orphan));
      object["removed"] = std::move(removed);
      break;
    }
    case CarveKind::index: {
      const cacheindex::IndexHeader& header = f.indexHeader;
      object["version"] = header.version;
      object["release"] = header.layout->release;
      object["recordsUsed"] = header.recordsUsed;
      object["recordsInFile"] = header.recordsInFile;
      nlohmann::ordered_json records = nlohmann::ordered_json::array();
      for (const cacheindex::IndexRecord& record : f.indexRecords) {
        // Made as an object for the same reason as the arrays: a record that names no entry in any
        // cache gives {} and not null.
        nlohmann::ordered_json caches = nlohmann::ordered_json::object();
        for (uint32_t i = 0; i < header.layout->cacheFiles; ++i) {
          if (!cacheindex::namesNoEntry(record.offsets[i])) caches[header.layout->cacheNames[i]] = record.offsets[i];
        }
        records.push_back({{"record", record.position},
                           {"id", hexDigits(record.hash)},
                           {"flags", record.flags},
                           {"caches", std::move(caches)}});
      }
      object["records"] = std::move(records);
      break;
    }
  }
  return object;
}

// The part common to a carved image and to one that could not be opened. When the argument does
// not convert to text exactly, its bytes are added in hex, so the file can still be identified;
// "image" is present either way.
nlohmann::ordered_json imageJson(const std::string& argument) {
  std::string text;
  nlohmann::ordered_json object;
  if (!fileText(argument, text)) object["imageBytes"] = hexOfBytes(argument);
  object["image"] = text;
  return object;
}

// One set of columns serves every kind of row, and a cell that does not apply stays empty. The
// order here is the order of both the header row and the cells, since runCarve prints the header
// from this array.
constexpr const char* csvColumns[] = {
    "image",  "imageBytes", "offset",         "kind",         "whole",     "layout",     "release",
    "id",     "name",       "nameUtf16",      "nameCut",      "entrySize", "storedSize", "payload",
    "width",  "height",     "headerChecksum", "dataChecksum", "cache",     "statedSize", "pictureSize",
    "within", "extent",     "stream",         "streamSize",   "original",  "modified",   "caches"};

// A row of carve's columns: the image's and the find's, then those `set` fills.
template <typename Set>
std::string csvFindRow(const std::string& argument, const CarveFind& f, const char* kind, Set set) {
  // Starts with one empty cell per column, so every row has the same number of cells whatever its
  // kind fills in.
  std::vector<std::string> cells(std::size(csvColumns));
  // Finds a cell by its column's name, so rows do not depend on column positions. It captures by
  // reference, and the copy handed to `set` therefore still writes into this row's cells. A new
  // column has to be in csvColumns before a row can set it.
  const auto at = [&](const char* column) -> std::string& {
    for (size_t i = 0; i < std::size(csvColumns); ++i) {
      if (std::string_view(csvColumns[i]) == column) return cells[i];
    }
    return cells[0];  // never: every column set is one of csvColumns
  };
  std::string text;
  if (!fileText(argument, text)) at("imageBytes") = hexOfBytes(argument);
  at("image") = text;
  at("offset") = std::to_string(f.offset);
  at("kind") = kind;
  at("whole") = f.whole ? "true" : "false";
  set(at);
  return csvLine(cells);
}

// Prints one row per find, and further rows for what a compound file or an index holds. Those
// repeat the find's offset and differ by kind, which is how a reader joins them: a compound file
// of 3 elements gives 4 rows.
void printCsv(const std::string& argument, const CarveResult& result) {
  const auto number = [](auto value) { return std::to_string(value); };
  for (const CarveFind& f : result.finds) {
    switch (f.kind) {
      case CarveKind::cacheEntry:
        // The finished row is passed as an argument and never as the format, because names found
        // in an image may contain percent signs.
        printOut("%s", csvFindRow(argument, f, "entry", [&](auto at) {
                         at("layout") = number(layoutVersion(f));
                         at("release") = carvedRelease(f, result);
                         at("id") = hexDigits(f.hash);
                         at("name") = f.name;
                         at("nameUtf16") = exactNameCell(f.name, f.nameExact);
                         at("nameCut") = f.nameCut ? "true" : "false";
                         at("entrySize") = number(f.entrySize);
                         at("storedSize") = number(f.storedSize);
                         at("payload") = payloadFormatName(f.picture.format);
                         at("width") = number(f.width);
                         at("height") = number(f.height);
                         at("headerChecksum") = checksumState(f.headerChecksum);
                         // Uses the three-way state, so a payload that runs past the image reads
                         // "cut" here as it does in the text form.
                         at("dataChecksum") = dataState(f);
                         at("cache") = number(f.cache + 1);
                       }).c_str());
        break;
      case CarveKind::xpStream:
      case CarveKind::vistaStream:
        printOut("%s", csvFindRow(argument, f, carveKindName(f.kind), [&](auto at) {
                         at("payload") = payloadFormatName(f.picture.format);
                         at("width") = number(f.width);
                         at("height") = number(f.height);
                         at("statedSize") = number(f.statedSize);
                         at("pictureSize") = number(f.picture.size);
                         if (f.within != UINT64_MAX) at("within") = number(f.within);
                       }).c_str());
        break;
      case CarveKind::compoundFile:
        printOut("%s", csvFindRow(argument, f, "compound", [&](auto at) { at("extent") = number(f.extent); }).c_str());
        for (const PageRecord& element : f.records->entries) {
          printOut("%s", csvFindRow(argument, f, "compound-element", [&](auto at) {
                           at("stream") = element.stream;
                           at("streamSize") = number(element.streamSize);
                           at("payload") = payloadFormatName(element.payload);
                           at("original") = element.original;
                           at("modified") = element.modified;
                         }).c_str());
        }
        break;
      case CarveKind::index:
        printOut("%s", csvFindRow(argument, f, "index", [&](auto at) {
                         at("layout") = number(f.indexHeader.version);
                         at("release") = f.indexHeader.layout->release;
                       }).c_str());
        for (const cacheindex::IndexRecord& record : f.indexRecords) {
          printOut("%s", csvFindRow(argument, f, "index-record", [&](auto at) {
                           at("id") = hexDigits(record.hash);
                           at("caches") = recordCaches(f.indexHeader, record);
                         }).c_str());
        }
        break;
    }
  }
}

// The extension of a picture written as stored.
const char* rawExtension(PayloadFormat format) {
  // Only PNG and BMP are told apart; every other format gets .jpg.
  switch (format) {
    case PayloadFormat::png: return ".png";
    case PayloadFormat::bmp: return ".bmp";
    default: return ".jpg";
  }
}

// The state of a find's checksums, as the manifest records it.
std::string checksumsOf(const CarveFind& find) {
  // Only cache entries carry checksums of their own. Their header checksum is not mentioned
  // because an entry is a find only if it holds; what is left to record is the payload's.
  if (find.kind != CarveKind::cacheEntry) return "none";
  return find.dataChecksum.ok() ? "ok" : "data bad";
}

// Writes every find's picture of image `source` into `folder` (the image's
// own, `path` below the output folder) as OFFSET-KIND[-partial].EXT, and
// each thumbnail stream's of a compound file as OFFSET-compound-STREAM.EXT,
// each recorded in `manifest`; a picture that does not decode (a partial one
// cut before its first rows) is said so, `unwritten` holding why for the
// report, and written by --raw only. False when a file could not be written.
bool writePictures(const std::string& argument, size_t source, const std::string& path, ImageSource& image,
                   const CarveResult& result, const OutputFolder& folder, bool raw, std::vector<CarvedFile>& written,
                   std::vector<std::string>& unwritten, RunManifest& manifest) {
  bool allWritten = true;
  // Starts empty for each image, which fits the folders: every image writes into its own.
  NameSet taken;
  // One slot per find, so that unwritten[i] belongs to finds[i]. A slot left empty means there is
  // nothing to explain. For a compound file with several streams that fail, the last reason is the
  // one kept.
  unwritten.assign(result.finds.size(), std::string());
  // One picture of find `i`: false, with unwritten[i] saying why, when it is
  // not written.
  const auto writeOne = [&](size_t i, const std::vector<uint8_t>& bytes, PayloadFormat format,
                            const std::string& wanted, const std::string& where, const std::string& stream) {
    const CarveFind& find = result.finds[i];
    // The extension is added after the name has been taken, so names are compared without it.
    const std::string name = taken.take(wanted, "") + (raw ? rawExtension(format) : ".png");
    std::string error;
    OutputFile file;
    bool done = false;
    uint32_t width = 0;
    uint32_t height = 0;
    // Each step runs only if the one before succeeded, and `error` then holds the text of the step
    // that failed. Nothing is decoded here, so width and height stay 0 in the record of a raw
    // picture.
    if (raw) {
      done = folder.create(name, false, file, error) &&
             file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error) &&
             file.close(error);
    } else {
      Picture picture;
      PageInfo info;
      // Decoding comes before the file is created, so a picture that does not decode leaves no
      // empty file behind. This return does not touch allWritten: a damaged picture is an expected
      // result of carving and does not change the exit code.
      if (!decodeCarvedPicture(bytes, format, picture, info, nullptr, error)) {
        reportError(argument, where + ": its picture does not decode (" + error + "); --raw writes its bytes");
        unwritten[i] = "its picture does not decode (" + error + "); --raw writes its bytes";
        return;
      }
      width = static_cast<uint32_t>(info.width);
      height = static_cast<uint32_t>(info.height);
      done = folder.create(name, false, file, error) && writePng(file, pngViewOf(picture, info), error);
    }
    // Failing to create or write a file is different from a picture that does not decode: it makes
    // the function return false and the run end with exitFileFailed.
    if (!done) {
      reportError(argument, where + ": " + error);
      unwritten[i] = error;
      allWritten = false;
      return;
    }
    // The name relative to the output folder, used by the report and the manifest alike, so both
    // point to the same file.
    const std::string below = path + "/" + name;
    written.push_back({below, find.offset, find.kind, i, width, height, stream});
    // `source` is the image's position among the arguments, the same list that was given to
    // addSources, so the numbers stay right even when an earlier image could not be opened.
    WrittenFile record{below, file.sha256(), source, true};
    record.offset = find.offset;
    if (find.kind == CarveKind::cacheEntry) record.id = hexDigits(find.hash);
    record.checksums = checksumsOf(find);
    record.stream = stream;
    manifest.add(std::move(record));
  };
  for (size_t i = 0; i < result.finds.size(); ++i) {
    const CarveFind& find = result.finds[i];
    const std::string where = std::string(carveKindName(find.kind)) + " at offset " + std::to_string(find.offset);
    // For a partial compound file at offset 4096 this is "4096-compound-partial", and its stream
    // "1" decoded to PNG becomes "4096-compound-partial-1.png".
    const std::string wanted = std::to_string(find.offset) + "-" + carveKindName(find.kind) +
                               (find.whole ? "" : "-partial");
    // A size of 0 means the find has no picture of its own, and its bytes are not asked for. The
    // pictures of a compound file come from the loop below instead.
    if (find.picture.size != 0) writeOne(i, carvedPictureBytes(image, find), find.picture.format, wanted, where, "");
    for (const CarvedStream& stream : find.streams) {
      // stream.element is an index into the compound file's entries, which supply the name.
      const std::string& streamName = find.records->entries[stream.element].stream;
      // The stream's name comes out of the image and may hold characters a file name cannot, so it
      // goes through safeFileName. The manifest and the report get the name as it was stored.
      writeOne(i, stream.picture, stream.format, safeFileName(wanted + "-" + streamName),
               where + ", stream " + terminalText(streamName), streamName);
    }
  }
  return allWritten;
}

// With -o: each image's folder below the output folder, mirroring its path
// as extract's tree does, made and opened before any image is read; false,
// having said why, when an earlier run's manifest or report is there or a
// folder cannot be made.
bool prepareFolders(const std::vector<std::string>& arguments, const OutputFolder& folder, bool report,
                    std::vector<OutputFolder>& below, std::vector<std::string>& paths) {
  // The files this run will create directly in the output folder. Report parts are numbered from
  // 1, so looking for the first one is enough to notice any earlier set.
  std::vector<std::string> own = {manifestJsonName, manifestCsvName};
  if (report) own.insert(own.end(), {reportIndexName, reportPartName(1)});
  for (const std::string& name : own) {
    if (!folder.holds(name)) continue;
    std::fprintf(stderr, "tdb: %s exists; tdb replaces no file, and nothing was written\n",
                 terminalText(folder.shownPathOf(name)).c_str());
    return false;
  }
  const std::vector<std::vector<std::string>> tree = mirroredFolders(arguments,
                                                                     std::vector<std::string>(arguments.size()));
  // Sized in advance because openBelow fills each element in place. `paths` is appended to instead
  // and has to arrive empty, so that arguments[i], below[i] and paths[i] all belong to the same
  // image.
  below = std::vector<OutputFolder>(arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    paths.push_back(joinedPath(tree[i]));
    std::string error;
    if (!folder.openBelow(tree[i], below[i], error)) {
      std::fprintf(stderr, "tdb: %s; nothing was written\n", terminalText(error).c_str());
      return false;
    }
  }
  return true;
}

// The host is unnamed because carving reads the image's bytes itself and loads no page through it.
int runCarve(const Host&, const CarveOptions& options) {
  const CarveForm form = options.json ? CarveForm::json : options.csv ? CarveForm::csv : CarveForm::text;
  OutputFolder folder;
  const bool writing = !options.outputDir.empty();
  // Nothing has been read at this point, so an output folder that cannot be used ends the run
  // before any long carving starts.
  if (writing && !folder.open(pathFromUtf8(options.outputDir))) return exitFileFailed;
  setPngLevel(options.pngLevel);
  std::vector<OutputFolder> below;
  std::vector<std::string> paths;
  if (writing && !prepareFolders(options.files.files, folder, options.report, below, paths)) return exitFileFailed;
  RunManifest manifest;
  // Runs before the loop with the full argument list, since the pictures recorded later refer to
  // their image by its index in it.
  if (writing) manifest.addSources(options.files.files, options.jobs);
  CarveReport report;
  bool allRead = true;
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  // Printed once, before any image, so that several images make one table.
  if (form == CarveForm::csv) {
    std::vector<std::string> header(std::begin(csvColumns), std::end(csvColumns));
    printOut("%s", csvLine(header).c_str());
  }
  for (size_t i = 0; i < options.files.files.size(); ++i) {
    const std::string& argument = options.files.files[i];
    std::string error;
    std::unique_ptr<ImageSource> image = openImage(argument, error);
    // An image that cannot be opened is entered in the report and in the JSON document, so it is
    // not mistaken for one without finds. It has no CSV row.
    if (image == nullptr) {
      reportError(argument, error);
      report.addFailed(argument, error);
      if (form == CarveForm::json) {
        nlohmann::ordered_json failed = imageJson(argument);
        failed["error"] = error;
        images.push_back(std::move(failed));
      }
      allRead = false;
      continue;
    }
    const CarveResult result = carveImage(*image, "carve " + terminalText(displayName(argument)), options.jobs);
    // An error during carving does not discard the result: what was found is still printed and
    // written, and only the exit code changes.
    if (!result.error.empty()) {
      reportError(argument, result.error);
      allRead = false;
    }
    std::vector<CarvedFile> written;
    std::vector<std::string> unwritten;
    if (writing) {
      // &= evaluates the call even when allRead is already false. With && an earlier failure would
      // keep the pictures of all later images from being written.
      allRead &= writePictures(argument, i, paths[i], *image, result, below[i], options.raw, written, unwritten,
                               manifest);
    }
    if (options.report) report.addImage(argument, paths[i], image->kind(), result, written, unwritten);
    switch (form) {
      case CarveForm::text:
        printText(argument, *image, result);
        if (writing) {
          printOut("%s: %zu picture%s written to %s\n", displayName(argument).c_str(), written.size(),
                   written.size() == 1 ? "" : "s", terminalText(below[i].shownPath()).c_str());
        }
        break;
      case CarveForm::csv: printCsv(argument, result); break;
      case CarveForm::json: {
        nlohmann::ordered_json object = imageJson(argument);
        object["source"] = image->kind();
        object["size"] = result.imageSize;
        nlohmann::ordered_json finds = nlohmann::ordered_json::array();
        for (const CarveFind& find : result.finds) finds.push_back(findJson(find, result));
        object["finds"] = std::move(finds);
        nlohmann::ordered_json caches = nlohmann::ordered_json::array();
        for (size_t c = 0; c < result.caches.size(); ++c) {
          const CarvedCache& cache = result.caches[c];
          // The number given here is the one findJson puts under "cache" in each entry, which lets
          // a reader join the two lists.
          nlohmann::ordered_json entry = {
              {"cache", c + 1},   {"offset", cache.offset},   {"firstEntry", cache.firstEntry},
              {"end", cache.end}, {"entries", cache.entries}, {"fileHeader", cache.hasFileHeader}};
          if (cache.hasFileHeader) entry["version"] = cache.version;
          caches.push_back(std::move(entry));
        }
        object["caches"] = std::move(caches);
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        for (const CarvedFile& file : written) {
          nlohmann::ordered_json entry = {
              {"file", file.name}, {"offset", file.offset}, {"kind", carveKindName(file.kind)}};
          if (!file.stream.empty()) entry["stream"] = file.stream;
          files.push_back(std::move(entry));
        }
        object["written"] = std::move(files);
        images.push_back(std::move(object));
        break;
      }
    }
  }
  // The report goes last, under a temporary name first: a run that stops on
  // the way leaves no index.html that blocks the next one.
  std::vector<std::string> reportPages;
  // `error` is declared in the condition, so its scope is this if and its else branches. A report
  // that fails does not stop the manifest below from being written.
  if (std::string error; options.report && !report.write(folder, static_cast<size_t>(options.picturesPerPage), manifest,
                                                         reportPages, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    allRead = false;
  } else if (options.report && form == CarveForm::text) {
    printOut("report written to %s\n", terminalText(folder.shownPathOf(reportIndexName)).c_str());
  }
  // Comes after the pictures because each one adds its record on the way; written earlier, the
  // manifest would miss them.
  if (std::string error; writing && !manifest.write(folder, false, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    allRead = false;
  }
  // Held back until now because the document also names the report's pages, which are known only
  // once the report has been written.
  if (form == CarveForm::json) {
    // What was written beside the pictures, by its name in the output folder.
    nlohmann::ordered_json document = {{"images", std::move(images)}};
    if (writing) document["manifest"] = {manifestJsonName, manifestCsvName};
    if (!reportPages.empty()) document["report"] = reportPages;
    printJsonDocument(document);
  }
  // exitFileFailed covers more than unreadable images: a picture, the report or the manifest that
  // could not be written leads to it too.
  return allRead ? exitOk : exitFileFailed;
}

}  // namespace

// Hands the two functions to FileCommand, which owns the options: the parser fills them in through
// addCarveOptions, and runCarve later gets the same object as const.
std::unique_ptr<Command> makeCarveCommand() {
  return std::make_unique<FileCommand<CarveOptions>>(addCarveOptions, runCarve);
}

}  // namespace tdb
