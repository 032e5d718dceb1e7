// A compound file's root storage kept open between the calls of one host
// session (the host's per-file cache record, whose private data holds it), so
// that describing and loading a page of a file the session has open opens only
// the page's stream. On the platform's own storage under wine an open of the
// file as a storage costs about a millisecond and the version's lookup more,
// where opening and reading a stream costs some 25 us.
//
// It is kept only beside a census answer that is kept (a settled version of a
// file the file system holds, never a redirected name), and only for the
// version the storage was opened at: a call whose file has another version
// releases it and opens the file afresh.
//
// On Windows the storage's open denies others writing and deleting (it
// shares only reading), so that while it is held the file cannot be written,
// renamed over or deleted: the version taken once, after the open, holds for
// every later call of the session, which asks the file system nothing. On
// Linux nothing keeps a writer out, and every call takes the version again.
#pragma once

#include "common/comref.h"
#include "common/docutils/docutils.h"
#include "common/storage.h"
#include "host/hostdefs.h"

struct SessionStorage {
  IStorage* storage;    // null while none is kept
  FileVersion version;  // the file's when `storage` was opened
};

// No storage kept: how a session's private data starts.
void clearSessionStorage(SessionStorage* session);
// Releases the kept storage, if any. Null does nothing.
void releaseSessionStorage(SessionStorage* session);

// The version of `fileName` for a census, as settledFileVersion gives it:
// on Windows, without asking the file system, the one of the storage the
// session holds. A session without a storage (or null) asks as
// settledFileVersion does; a storage whose file no longer has its version
// (on Linux), or whose name the host now redirects, is released.
[[nodiscard]] bool sessionFileVersion(SessionStorage* session, const WideChar* fileName, FileVersion* version);

// The storage the session holds for `version`, or null (a storage held for
// another version is released then). A null session or version gives null.
[[nodiscard]] IStorage* sessionStorageFor(SessionStorage* session, const FileVersion* version);

// Keeps `*opened`, a storage this call opened on `fileName` for the census
// answer of `version`, in the session, taking it out of *opened: on Windows
// only when the file, now held by it, still has that version. Without a
// session or version, or on Windows when the version changed, *opened stays
// the caller's.
void keepSessionStorage(SessionStorage* session, const WideChar* fileName, const FileVersion* version,
                        ComRef<IStorage>* opened);
