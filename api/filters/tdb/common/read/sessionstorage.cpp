#include "filters/tdb/common/read/sessionstorage.h"

#include "host/services.h"

void clearSessionStorage(SessionStorage* session) {
  session->storage = nullptr;
  session->version = FileVersion{};
}

void releaseSessionStorage(SessionStorage* session) {
  if (session == nullptr || session->storage == nullptr) return;
  session->storage->Release();
  clearSessionStorage(session);
}

bool sessionFileVersion(SessionStorage* session, const WideChar* fileName, FileVersion* version) {
  if (session == nullptr || session->storage == nullptr) return settledFileVersion(fileName, version);
  if (fileName == nullptr || hostIsNameRedirected(fileName, -1) != 0) {
    releaseSessionStorage(session);
    return false;
  }
#if defined(_WIN32)
  // Held by the storage's open, the file has not changed since.
  *version = session->version;
  return true;
#else
  const bool settled = settledFileVersion(fileName, version);
  if (!settled || !(*version == session->version)) releaseSessionStorage(session);
  return settled;
#endif
}

IStorage* sessionStorageFor(SessionStorage* session, const FileVersion* version) {
  if (session == nullptr || session->storage == nullptr) return nullptr;
  if (version != nullptr && session->version == *version) return session->storage;
  releaseSessionStorage(session);
  return nullptr;
}

void keepSessionStorage(SessionStorage* session, const WideChar* fileName, const FileVersion* version,
                        ComRef<IStorage>* opened) {
  if (session == nullptr || version == nullptr || !*opened) return;
#if defined(_WIN32)
  // The census's version was taken before the storage was opened: the file
  // the storage holds is that version only if it still has it now that
  // nobody can write it.
  FileVersion now;
  if (!settledFileVersion(fileName, &now) || !(now == *version)) return;
#else
  (void)fileName;
#endif
  releaseSessionStorage(session);
  session->storage = opened->detach();
  session->version = *version;
}
