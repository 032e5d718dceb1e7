// tdb extract: every page written to a file of its own, decoded to PNG or,
// with --raw, as its picture is stored.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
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
#include "manifest.h"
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

// Where the pages go and whether what is there may be replaced. The first
// file that cannot be made for another reason than its name being taken
// stops the run: a folder that cannot be written is said once, not once a
// page.
struct Target {
  OutputFolder folder;
  std::vector<OutputFolder> below;  // each input's own folder, opened before any page is written
  std::vector<std::string> paths;   // each one's path below `folder`
  bool force = false;
  mutable std::atomic<bool> stopped{false};
  mutable std::mutex stopLock;
  mutable std::string stopError;

  // Creates the file of a page of input `input`; false with `error` set
  // when the name is there already and may not be replaced, or the file
  // cannot be made.
  [[nodiscard]] bool create(size_t input, const std::string& name, const char* extension, OutputFile& file,
                            std::string& error) const {
    bool exists = false;
    if (below[input].create(name + extension, force, file, error, &exists)) return true;
    if (exists && !force) {
      error += "; tdb replaces no file unless --force is given";
    } else {
      const std::lock_guard<std::mutex> hold(stopLock);
      if (!stopped.exchange(true)) stopError = error;
    }
    return false;
  }
};

// A file written, as the manifest records it.
struct WrittenPicture {
  std::string name;  // below its input's folder, with its extension
  std::string sha256;
};

// The extensions a picture may get: .png, or with --raw as stored. None ends
// with another, so distinct names stay distinct with them.
constexpr const char* kWrittenExtensions[] = {".png", ".jpg", ".bmp", ".bin", ".jpg-type1"};

// The names of a run's files, without their extensions: one per unit, and
// one per recovered entry of each input.
struct RunNames {
  std::vector<std::string> pages;
  std::vector<std::vector<std::string>> recovered;
};

// The file name of every unit and every recovered entry in its input's own
// folder, without its extension, decided for the whole run before any page
// is written: the page's number, hash or original name (a recovered entry's
// "recovered-" and offset); a name another page of the input took already
// (as Windows compares names) gets the page number (the entry's offset), and
// more, until it is free. Names depend on nothing but the input itself.
RunNames runFileNames(const FileRun& run, PageNaming naming) {
  const std::vector<RunFile>& files = run.files();
  RunNames result;
  std::vector<NameSet> taken(files.size());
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
    result.pages.push_back(taken[unit.file].take(part, number));
  }
  result.recovered.resize(files.size());
  for (size_t f = 0; f < files.size(); ++f) {
    for (const PageRecord& record : files[f].records.recovered) {
      result.recovered[f].push_back(taken[f].take(recoveredFileName(record), std::to_string(record.offset)));
    }
  }
  return result;
}

[[nodiscard]] bool extractDecoded(const FileRun& run, FileSession& session, size_t unit, const Target& target,
                                  const std::string& name, WrittenPicture& written, std::string& error) {
  PageInfo info;
  Picture picture;
  if (!run.decode(session, unit, info, picture, error)) return false;
  OutputFile file;
  if (!target.create(run.units()[unit].file, name, ".png", file, error) ||
      !writePng(file, pngViewOf(picture, info), error)) {
    error = pageFailure(run.units()[unit].page, error);
    return false;
  }
  written = {name + ".png", file.sha256()};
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
                                 const std::string& name, WrittenPicture& written, std::string& error) {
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
  const char* extension = type1 ? ".jpg-type1" : storedExtension(format);
  if (!target.create(at.file, name, extension, output, error) || !output.write(stored, error) ||
      !output.close(error)) {
    error = pageFailure(at.page, error);
    return false;
  }
  written = {name + extension, output.sha256()};
  return true;
}

// A recovered entry written as its page would be: decoded to PNG or, with
// --raw, as stored.
[[nodiscard]] bool extractRecovered(const RunFile& file, size_t input, const PageRecord& record,
                                    const Target& target, const std::string& name, bool raw,
                                    WrittenPicture& written, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!readStoredPayload(file.argument, record, bytes, error)) return false;
  OutputFile output;
  const char* extension = raw ? storedExtension(hostFormatOf(record.payload)) : ".png";
  if (raw) {
    const std::string_view stored(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!target.create(input, name, extension, output, error) || !output.write(stored, error) ||
        !output.close(error)) {
      return false;
    }
  } else {
    Picture picture;
    PageInfo info;
    if (!decodeStoredPicture(bytes, record.payload, picture, info, error) ||
        !target.create(input, name, extension, output, error) || !writePng(output, pngViewOf(picture, info), error)) {
      return false;
    }
  }
  written = {name + extension, output.sha256()};
  return true;
}

// Makes and opens each readable input's folder below the output folder, and
// refuses, once, a run whose files are there already (without --force): so
// that a second run into the folder mixes nothing and replaces nothing.
// False having said why.
[[nodiscard]] bool prepareFolders(const FileRun& run, const RunNames& names, const std::vector<std::string>& roots,
                                  Target& target) {
  const std::vector<RunFile>& files = run.files();
  std::vector<std::string> arguments;
  for (const RunFile& file : files) arguments.push_back(file.argument);
  const std::vector<std::vector<std::string>> tree = mirroredFolders(arguments, roots);
  target.below = std::vector<OutputFolder>(files.size());
  // An earlier run's record refuses the run before any folder is made.
  for (const char* name : {manifestJsonName, manifestCsvName}) {
    if (target.force || !target.folder.holds(name)) continue;
    std::fprintf(stderr, "tdb: %s exists; tdb replaces no file unless --force is given, and nothing was written\n",
                 terminalText(target.folder.shownPathOf(name)).c_str());
    return false;
  }
  for (size_t f = 0; f < files.size(); ++f) {
    target.paths.push_back(joinedPath(tree[f]));
    if (files[f].status != STATUS_OK) continue;
    std::string error;
    if (!target.folder.openBelow(tree[f], target.below[f], error)) {
      std::fprintf(stderr, "tdb: %s; nothing was written\n", terminalText(error).c_str());
      return false;
    }
  }
  if (target.force) return true;
  std::string there;
  const auto check = [&](size_t f, const std::string& name) {
    for (const char* extension : kWrittenExtensions) {
      if (there.empty() && target.below[f].holds(name + extension)) {
        there = target.below[f].shownPathOf(name + extension);
      }
    }
  };
  for (size_t u = 0; u < run.units().size() && there.empty(); ++u) check(run.units()[u].file, names.pages[u]);
  for (size_t f = 0; f < files.size() && there.empty(); ++f) {
    for (const std::string& name : names.recovered[f]) check(f, name);
  }
  if (there.empty()) return true;
  std::fprintf(stderr, "tdb: %s exists; tdb replaces no file unless --force is given, and nothing was written\n",
               terminalText(there).c_str());
  return false;
}

// "entry at offset N: WHAT", what went wrong with one recovered entry.
std::string recoveredFailure(const PageRecord& record, const std::string& what) {
  return "recovered entry at offset " + std::to_string(record.offset) + ": " + what;
}

int runExtract(const Host& host, const ExtractOptions& options) {
  RunManifest manifest;
  Target target;
  target.force = options.force;
  if (!target.folder.open(pathFromUtf8(options.outputDir))) return exitFileFailed;
  setPngLevel(options.pngLevel);
  const std::vector<std::string>& arguments = options.files.files;
  Provenance provenance;
  if (!provenance.prepare(options.origins, options.files)) return exitFileFailed;
  manifest.addSources(arguments, options.jobs);
  FileRun run(host, arguments, options.page, options.jobs);
  // The records name the pages, and hold the entries no page shows.
  run.readRecords(&provenance);
  const RunNames runNames = runFileNames(run, options.naming);
  if (!prepareFolders(run, runNames, options.files.roots, target)) {
    run.finish();
    return exitFileFailed;
  }
  const std::vector<std::string>& names = runNames.pages;
  std::vector<std::string> errors(run.units().size());  // empty: the page was written, or the run stopped first
  std::vector<WrittenPicture> written(run.units().size());
  run.visit(0, errors.size(), [&](size_t unit, FileSession* session, const std::string& openError) {
    std::string& error = errors[unit];
    if (target.stopped) return;
    if (session == nullptr) {
      error = pageFailure(run.units()[unit].page, openError);
    } else if (options.raw ? extractStored(run, *session, unit, target, names[unit], written[unit], error)
                           : extractDecoded(run, *session, unit, target, names[unit], written[unit], error)) {
      error.clear();
    } else if (target.stopped) {
      error.clear();  // said once for the run
    }
  });
  run.finish();

  const auto record = [&](size_t f, const WrittenPicture& picture, int32_t page, const PageRecord* of) {
    manifest.add({target.paths[f] + "/" + picture.name, picture.sha256, f, true, page, of});
  };
  bool allRead = !target.stopped;
  for (const RunFile& file : run.files()) {
    const size_t position = static_cast<size_t>(&file - run.files().data());
    if (file.status != STATUS_OK) {
      reportError(file.argument, file.error);
      allRead = false;
      continue;
    }
    size_t done = 0;
    for (size_t i = 0; i < file.pages.size(); ++i) {
      const size_t unit = file.firstUnit + i;
      if (!written[unit].name.empty()) {
        ++done;
        record(position, written[unit], file.pages[i], file.recordOf(file.pages[i]));
      } else if (!errors[unit].empty()) {
        reportError(file.argument, errors[unit]);
      }
    }
    const std::string where = terminalText(target.below[position].shownPath());
    printOut("%s: %zu of %zu page%s written to %s\n", displayName(file.argument).c_str(), done, file.pages.size(),
             file.pages.size() == 1 ? "" : "s", where.c_str());
    allRead &= done == file.pages.size();
    const std::vector<PageRecord>& recovered = file.records.recovered;
    if (recovered.empty() || target.stopped) continue;
    size_t recoveredWritten = 0;
    size_t withoutPicture = 0;  // no bytes, or (decoded) no picture: nothing to write, no failure
    const std::vector<std::string>& recoveredNames = runNames.recovered[position];
    for (size_t r = 0; r < recovered.size() && !target.stopped; ++r) {
      const PageRecord& entry = recovered[r];
      if (entry.storedSize == 0 || !entry.payloadInside || (!options.raw && entry.payload == PayloadFormat::none)) {
        ++withoutPicture;
        continue;
      }
      std::string error;
      WrittenPicture picture;
      if (extractRecovered(file, position, entry, target, recoveredNames[r], options.raw, picture, error)) {
        ++recoveredWritten;
        record(position, picture, 0, &entry);
      } else if (!target.stopped) {
        reportError(file.argument, recoveredFailure(entry, error));
      }
    }
    const size_t toWrite = recovered.size() - withoutPicture;
    printOut("%s: %zu of %zu recovered entr%s (no page shows them) written to %s", displayName(file.argument).c_str(),
             recoveredWritten, toWrite, toWrite == 1 ? "y" : "ies", where.c_str());
    if (withoutPicture != 0) printOut("; %zu more hold no %s", withoutPicture, options.raw ? "bytes" : "picture");
    printOut("\n");
    allRead &= recoveredWritten == toWrite;
  }
  if (target.stopped) {
    std::fprintf(stderr, "tdb: %s; the run stopped there\n", terminalText(target.stopError).c_str());
  }
  // A run that read no database wrote nothing to record, and leaves nothing
  // that would block the next.
  const bool anyRead = std::any_of(run.files().begin(), run.files().end(),
                                   [](const RunFile& file) { return file.status == STATUS_OK; });
  if (!anyRead) return exitFileFailed;
  if (std::string error; !manifest.write(target.folder, options.force, error)) {
    std::fprintf(stderr, "tdb: %s\n", terminalText(error).c_str());
    return exitFileFailed;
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
