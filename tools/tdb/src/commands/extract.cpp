// tdb extract: every page written to a file of its own, decoded to PNG or,
// with --raw, as its picture is stored.
#include <cstdio>
#include <map>
#include <string_view>

#include "arguments.h"
#include "commandline.h"
#include "commands/options.h"
#include "commands/table.h"
#include "exitcodes.h"
#include "failuretext.h"
#include "filerun.h"
#include "filters/tdb/common/read/thumbstream.h"
#include "filters/tdb/common/tdb/type1picture.h"
#include "host/services.h"
#include "output.h"
#include "outputfolder.h"
#include "outputnames.h"
#include "pngwriter.h"
#include "recoveredentry.h"
#include "safetext.h"

namespace tdb {
namespace {

struct ExtractOptions : PageRunOptions {
  std::string outputDir;  // UTF-8, as given
  int32_t pngLevel = defaultPngLevel;
  bool raw = false;    // the stored bytes rather than decoded PNG
  bool force = false;  // replace files that are there already
  PageNaming naming = PageNaming::page;
  ProvenanceOptions origins;
};

// Where the pages go and whether what is there may be replaced.
struct Target {
  OutputFolder folder;
  bool force = false;

  // Creates the file of a page; false with `error` set when the name is
  // there already and may not be replaced, or the file cannot be made.
  [[nodiscard]] bool create(const std::string& name, const char* extension, OutputFile& file,
                            std::string& error) const {
    bool exists = false;
    if (folder.create(name + extension, force, file, error, &exists)) return true;
    if (exists && !force) error += "; tdb replaces no file unless --force is given";
    return false;
  }
};

// The names of a run's files, without their extensions: one per unit, and
// one per recovered entry of each input.
struct RunNames {
  std::vector<std::string> pages;
  std::vector<std::vector<std::string>> recovered;
};

// The file name of every unit and every recovered entry, without its
// extension, decided for the whole run before any page is written: the
// input's stem and the page's number, hash or original name (a recovered
// entry's offset); a name another page of any input took already (as
// Windows compares names) gets the page number (the entry's offset), and
// more, until it is free. The extensions (.png, or .jpg .png .bmp .bin
// .jpg-type1 with --raw) are lower-case ASCII and none ends with another, so
// distinct names stay distinct with them.
RunNames runFileNames(const FileRun& run, const std::vector<std::string>& stems, PageNaming naming) {
  const std::vector<RunFile>& files = run.files();
  RunNames result;
  std::vector<std::string>& names = result.pages;
  NameSet taken;
  for (const FileRun::Unit& unit : run.units()) {
    const RunFile& file = files[unit.file];
    const std::string number = paddedPage(unit.page, pageDigits(file.first.totalPages));
    const PageRecord* record = file.recordOf(unit.page);
    std::string part;
    if (naming == PageNaming::hash && record != nullptr) {
      part = safeFileName(record->isCacheEntry ? hexDigits(record->hash) : record->stream);
    } else if (naming == PageNaming::original && record != nullptr && !record->original.empty()) {
      // The Catalog's name, or the folder's that a 256_ stream's id hashes
      // from, whole: "photo.jpg" and "photo.png" stay two pictures.
      part = safeFileName(record->original);
    } else if (naming == PageNaming::path && record != nullptr && record->origin.found) {
      // The file's own name, as the search database keeps it or its path ends.
      const std::string& path = record->origin.path;
      const std::string name = !record->origin.fileName.empty() ? record->origin.fileName
                                                                 : path.substr(path.find_last_of("\\/") + 1);
      part = safeFileName(name);
    }
    if (part.empty()) part = number;
    names.push_back(taken.take(stems[unit.file] + "-" + part, number));
  }
  result.recovered.resize(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    for (const PageRecord& record : files[f].records.recovered) {
      result.recovered[f].push_back(taken.take(recoveredFileName(stems[f], record), std::to_string(record.offset)));
    }
  }
  return result;
}

[[nodiscard]] bool extractDecoded(const FileRun& run, FileSession& session, size_t unit, const Target& target,
                                  const std::string& name, std::string& error) {
  PageInfo info;
  Picture picture;
  if (!run.decode(session, unit, info, picture, error)) return false;
  OutputFile file;
  if (!target.create(name, ".png", file, error) || !writePng(file, pngViewOf(picture, info), error)) {
    error = pageFailure(run.units()[unit].page, error);
    return false;
  }
  return true;
}

// Where the filter puts a type-1 stream's tables in the JPEG it hands over:
// after the SOI and the frame.
constexpr size_t kType1TablesAt = thumbstream::kType1ScanMarker - thumbstream::kType1HeaderSize;

// The extension of stored bytes of a host payload format; ".bin" for none.
const char* storedExtension(int32_t format) {
  switch (format) {
    case FORMAT_JPEG: return ".jpg";
    case FORMAT_PNG: return ".png";
    case FORMAT_BMP: return ".bmp";
    default: return ".bin";
  }
}

// The page's picture as stored: the bytes the filter hands the host's
// decoder (an XP stream's after its 12-byte header); for a payload the
// filter knows as no picture, the entry's payload, as ".bin".
[[nodiscard]] bool extractStored(const FileRun& run, FileSession& session, size_t unit, const Target& target,
                                 const std::string& name, std::string& error) {
  const FileRun::Unit& at = run.units()[unit];
  const RunFile& file = run.files()[at.file];
  const PageRecord* record = file.recordOf(at.page);
  PageInfo info;
  int32_t status = run.describe(session, unit, info);
  std::vector<uint8_t> bytes;
  int32_t format = 0;
  if (status == STATUS_OK) status = session.loadStored(info, bytes, format);
  if (status == STATUS_OK && format != 0 && record != nullptr && record->style == StreamStyle::xp &&
      bytes.size() >= thumbstream::kXpHeaderSize) {
    bytes.erase(bytes.begin(), bytes.begin() + thumbstream::kXpHeaderSize);
  }
  // A type-1 stream's decoder was handed its JPEG with the tables the filter
  // put before the scan; stored, the JPEG has none.
  const bool type1 = status == STATUS_OK && format == FORMAT_JPEG && record != nullptr &&
                     record->style == StreamStyle::type1 && bytes.size() >= kType1TablesAt + type1::kTableBytes;
  if (type1) {
    bytes.erase(bytes.begin() + kType1TablesAt, bytes.begin() + kType1TablesAt + type1::kTableBytes);
  }
  if (format == 0) {
    // No picture handed over: the filter draws such a page white, and the
    // entry's payload is all there is.
    bytes.clear();
    std::string why;
    if (record == nullptr || !readStoredPayload(file.argument, *record, bytes, why)) {
      error = pageFailure(at.page, record == nullptr && status != STATUS_OK ? describeStatus(status) : why);
      return false;
    }
  }
  const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  OutputFile output;
  if (!target.create(name, type1 ? ".jpg-type1" : storedExtension(format), output, error) ||
      !output.write(stored, error) ||
      !output.close(error)) {
    error = pageFailure(at.page, error);
    return false;
  }
  return true;
}

// A recovered entry written as its page would be: decoded to PNG or, with
// --raw, as stored.
[[nodiscard]] bool extractRecovered(const RunFile& file, const PageRecord& record, const Target& target,
                                    const std::string& name, bool raw, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readStoredPayload(file.argument, record, bytes, error)) return false;
  OutputFile output;
  if (raw) {
    const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return target.create(name, storedExtension(hostFormatOf(record.payload)), output, error) &&
           output.write(stored, error) && output.close(error);
  }
  Picture picture;
  PageInfo info;
  if (!decodeStoredPicture(bytes, record.payload, picture, info, error)) return false;
  return target.create(name, ".png", output, error) && writePng(output, pngViewOf(picture, info), error);
}

// "entry at offset N: WHAT", what went wrong with one recovered entry.
std::string recoveredFailure(const PageRecord& record, const std::string& what) {
  return "recovered entry at offset " + std::to_string(record.offset) + ": " + what;
}

int runExtract(const Host& host, const ExtractOptions& options) {
  Target target;
  target.force = options.force;
  if (!target.folder.open(pathFromUtf8(options.outputDir))) return exitFileFailed;
  setPngLevel(options.pngLevel);
  const std::vector<std::string>& arguments = options.files.files;
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  FileRun run(host, arguments, options.page, options.jobs);
  // The records name the pages, and hold the entries no page shows.
  run.readRecords(&provenance);
  const std::vector<std::string> stems = distinctStems(arguments);
  const RunNames runNames = runFileNames(run, stems, options.naming);
  const std::vector<std::string>& names = runNames.pages;
  std::vector<std::string> errors(run.units().size());  // empty: the page was written
  run.visit(0, errors.size(), [&](size_t unit, FileSession* session, const std::string& openError) {
    std::string& error = errors[unit];
    if (session == nullptr) {
      error = pageFailure(run.units()[unit].page, openError);
    } else if (options.raw ? extractStored(run, *session, unit, target, names[unit], error)
                           : extractDecoded(run, *session, unit, target, names[unit], error)) {
      error.clear();
    }
  });
  run.finish();

  bool allRead = true;
  for (const RunFile& file : run.files()) {
    if (file.status != STATUS_OK) {
      reportError(file.argument, file.error);
      allRead = false;
      continue;
    }
    size_t written = 0;
    for (size_t i = 0; i < file.pages.size(); ++i) {
      const std::string& error = errors[file.firstUnit + i];
      if (error.empty()) {
        ++written;
      } else {
        reportError(file.argument, error);
      }
    }
    printOut("%s: %zu of %zu page%s written to %s\n", displayName(file.argument).c_str(), written, file.pages.size(),
             file.pages.size() == 1 ? "" : "s", terminalText(target.folder.shownPath()).c_str());
    allRead &= written == file.pages.size();
    const std::vector<PageRecord>& recovered = file.records.recovered;
    if (recovered.empty()) continue;
    size_t recoveredWritten = 0;
    size_t withoutPicture = 0;  // no bytes, or (decoded) no picture: nothing to write, no failure
    const size_t position = static_cast<size_t>(&file - run.files().data());
    const std::vector<std::string>& recoveredNames = runNames.recovered[position];
    for (size_t r = 0; r < recovered.size(); ++r) {
      const PageRecord& record = recovered[r];
      if (record.storedSize == 0 || !record.payloadInside || (!options.raw && record.payload == PayloadFormat::none)) {
        ++withoutPicture;
        continue;
      }
      std::string error;
      if (extractRecovered(file, record, target, recoveredNames[r], options.raw, error)) {
        ++recoveredWritten;
      } else {
        reportError(file.argument, recoveredFailure(record, error));
      }
    }
    const size_t toWrite = recovered.size() - withoutPicture;
    printOut("%s: %zu of %zu recovered entr%s (no page shows them) written to %s", displayName(file.argument).c_str(),
             recoveredWritten, toWrite, toWrite == 1 ? "y" : "ies", terminalText(target.folder.shownPath()).c_str());
    if (withoutPicture != 0) printOut("; %zu more hold no %s", withoutPicture, options.raw ? "bytes" : "picture");
    printOut("\n");
    allRead &= recoveredWritten == toWrite;
  }
  return allRead ? exitOk : exitFileFailed;
}

void addExtractOptions(CLI::App& command, ExtractOptions& options, int32_t cores) {
  addFileArguments(command, options.files);
  command.add_option("-o,--output", options.outputDir, "folder for the pictures (created if missing)")->required();
  addPageOption(command, options.page, "only this page (from 1)");
  addFolderSearch(command, options.files);
  command.add_flag("--raw", options.raw,
                   "write each picture's bytes as stored (.jpg, .png, .bmp; .bin for no picture)");
  command.add_flag("--force", options.force, "replace files that are in DIR already");
  const std::map<std::string, PageNaming> namings = {
      {"page", PageNaming::page},
      {"hash", PageNaming::hash},
      {"original", PageNaming::original},
      {"path", PageNaming::path}};
  command
      .add_option("--name", options.naming,
                  "name files by page number, entry hash (stream name), original name (Catalog, or the folder's file "
                  "whose name hashes to a 256_ stream's id), or path (the search database's file name); a name is "
                  "kept whole, photo.jpg giving <stem>-photo.jpg.png")
      ->transform(CLI::CheckedTransformer(namings, CLI::ignore_case));
  addJobsOption(command, options.jobs, cores);
  addPngLevelOption(command, options.pngLevel);
  addProvenanceOptions(command, options.origins);
}

}  // namespace

std::unique_ptr<Command> makeExtractCommand() {
  return std::make_unique<FileCommand<ExtractOptions>>(addExtractOptions, runExtract);
}

}  // namespace tdb
