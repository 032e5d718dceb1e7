// The corpora the tests read, where this build found them: folders of
// thumbnail databases, each with a manifest.json of what a correct reader
// reports (tests/data/README.md). The repository's own is always there; those
// outside it only when TDB_SHARED_CORPORA named their folder at configure
// time (tests/CMakeLists.txt defines each folder). A test over the corpora is
// a table with one case per corpus it reads: with no such corpus configured
// it has no case, and so is not registered at all.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace tdbtest {

enum class Corpus {
  reference,  // corpus: synthetic databases of every container and picture kind
  real,       // corpus-real: a Thumbs.db of Windows XP
  later,      // corpus-later: the layouts of Windows 7 to 11, synthetic, with bad checksums
  windows,    // tests/data/corpus-windows: databases written by Windows 10, 7 and XP
};

struct CorpusFolder {
  Corpus corpus;
  std::string name;  // names the test cases over it
  std::filesystem::path dir;
};

// Every corpus this build reads.
inline const std::vector<CorpusFolder>& configuredCorpora() {
  static const std::vector<CorpusFolder> corpora = {
#if defined(TDB_CORPUS_DIR)
    {Corpus::reference, "reference", TDB_CORPUS_DIR},
#endif
#if defined(TDB_REAL_CORPUS_DIR)
    {Corpus::real, "real", TDB_REAL_CORPUS_DIR},
#endif
#if defined(TDB_LATER_CORPUS_DIR)
    {Corpus::later, "later", TDB_LATER_CORPUS_DIR},
#endif
    {Corpus::windows, "windows", TDB_WINDOWS_CORPUS_DIR},
  };
  return corpora;
}

// Those of `wanted` this build reads, in the order of `wanted`.
inline std::vector<CorpusFolder> corpusFolders(std::initializer_list<Corpus> wanted) {
  std::vector<CorpusFolder> folders;
  for (const Corpus corpus : wanted) {
    for (const CorpusFolder& folder : configuredCorpora()) {
      if (folder.corpus == corpus) folders.push_back(folder);
    }
  }
  return folders;
}

// A case's name and description in a table of corpora.
inline std::string corpusCaseName(const testing::TestParamInfo<CorpusFolder>& info) { return info.param.name; }
inline void PrintTo(const CorpusFolder& folder, std::ostream* os) {
  *os << folder.name << " (" << folder.dir.string() << ")";
}

}  // namespace tdbtest
