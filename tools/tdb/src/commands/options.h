// The options several commands share, with the same words in every help.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "commands/command.h"
#include "provenance.h"

namespace tdb {

// FILE...: the databases to read, at least one.
void addFileArguments(CLI::App& command, FileArguments& arguments);

// -r: a folder as FILE stands for the databases in it, and with -r for those
// below it too.
void addFolderSearch(CLI::App& command, FileArguments& arguments);

// --page: one page, counted from 1, described by `help`.
void addPageOption(CLI::App& command, int32_t& page, const std::string& help);

// -j: the workers that read pages at once, `cores` of them unless told.
void addJobsOption(CLI::App& command, int32_t& jobs, int32_t cores);

// --png-level: the zlib level of the PNG files the command writes.
void addPngLevelOption(CLI::App& command, int32_t& level);

// --search-db and --names-from: the sources that tell where pages came from.
void addProvenanceOptions(CLI::App& command, ProvenanceOptions& options);

}  // namespace tdb
