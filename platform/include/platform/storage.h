// The Windows structured-storage and Win32 names that the filter uses, for
// builds that have no Windows headers. Types, values, interface layouts and
// function signatures are those Microsoft publishes, so the same source
// compiles against this header on Linux and against <windows.h>/<objbase.h>
// with mingw. The compound-file engine behind the Stg* functions is read-only.
#pragma once

#if defined(_WIN32)
#error "on Windows, use the platform's own <windows.h> and <objbase.h>"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/hostdefs.h"

// ---- Basic types (ILP32: long is 32 bits, as on Windows) -----------------

typedef long HRESULT;
typedef unsigned long ULONG;
typedef unsigned long DWORD;
typedef long LONG;
typedef unsigned short WORD;
typedef unsigned short USHORT;
typedef unsigned char BYTE;
// An int, not a bool: test it for zero or nonzero, since a true result need not equal TRUE.
typedef int BOOL;
typedef unsigned int UINT;
typedef long long LONGLONG;
typedef unsigned long long ULONGLONG;
// Wide enough for a pointer only because pointers have 32 bits here, as unsigned long does.
typedef unsigned long ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;

// The host's own character type, so names pass between the host's services and these interfaces
// without a cast.
typedef WideChar WCHAR;
typedef WCHAR OLECHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef LPOLESTR* SNB;

// Stops a build for a 64-bit Linux target, where long has 8 bytes and the record layouts and
// HRESULT sign tests below would no longer hold.
static_assert(sizeof(ULONG) == 4 && sizeof(DWORD) == 4 && sizeof(HRESULT) == 4, "Windows ILP32 sizes");

#ifndef TRUE
// Guarded because a header included earlier may already define it.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// All three names give one calling convention. An implementation must use it on each override, or
// its methods no longer match the interfaces declared below.
#define STDMETHODCALLTYPE TDB_STDCALL
#define STDAPICALLTYPE TDB_STDCALL
#define WINAPI TDB_STDCALL
#define STDMETHODIMP HRESULT STDMETHODCALLTYPE
// For methods that do not return an HRESULT, such as AddRef and Release, which return ULONG.
#define STDMETHODIMP_(type) type STDMETHODCALLTYPE
// Adds virtual but not "= 0", so a declaration made with it is pure only if the user writes that
// after the parameters.
#define STDMETHOD(method) virtual HRESULT STDMETHODCALLTYPE method
#define STDMETHOD_(type, method) virtual type STDMETHODCALLTYPE method
// Counts the terminating zero, which leaves 259 characters for the path itself.
#define MAX_PATH 260

// The halves overlay QuadPart with the low one first, which fits a little-endian machine: QuadPart
// 0x100000002 reads as HighPart 1 and LowPart 2. HighPart is signed, so -1 reads as HighPart -1
// and LowPart 0xFFFFFFFF.
typedef union _LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  };
  // The same halves again under a name, for code that avoids the unnamed struct, which is an
  // extension in C++.
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER;

// Both halves are unsigned: this type carries sizes and absolute positions, while Seek takes its
// signed distance as a LARGE_INTEGER.
typedef union _ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
} ULARGE_INTEGER;

// Two 32-bit halves, so its alignment is 4 rather than that of a 64-bit integer. Combine them by
// shifting the high half left by 32, not by casting the pointer.
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;

// The first three fields are integers in the machine's byte order, Data4 is plain bytes.
// 0C733A30-2A1C-11CE-ADE5-00AA0044773A has Data1 0x0C733A30, stored as 30 3A 73 0C, and Data4
// starting with AD E5.
typedef struct _GUID {
  unsigned long Data1;
  unsigned short Data2;
  unsigned short Data3;
  unsigned char Data4[8];
} GUID;
// IID and CLSID are other names for GUID, not types of their own: the compiler accepts one for
// another, and one pair of comparison operators serves them all.
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

// 4 + 2 + 2 + 8 bytes leave no padding, which the memcmp in IsEqualGUID relies on.
static_assert(sizeof(GUID) == 16);
static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(ULARGE_INTEGER) == 8);

// Nonzero means equal, the reverse of what memcmp returns.
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b) != 0; }
inline bool operator!=(REFGUID a, REFGUID b) { return !(a == b); }

// ---- HRESULTs ---------------------------------------------------------------

#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// Only the sign counts, so S_FALSE (1) is a success. Where S_FALSE means "no", as with
// StgIsStorageFile, compare with S_OK instead.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define FACILITY_STORAGE 3
#define FACILITY_WIN32 7
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
// The mask also removes the sign bits that the right shift brings in: 0x80030002 gives facility 3,
// and HRESULT_CODE gives 2.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1FFF)
// Severity 1, facility 3 and code 2 give 0x80030002. The parts are not masked, so a code above
// 0xFFFF would spill into the facility. The shifts are done unsigned to keep bit 31 out of signed
// arithmetic.
#define MAKE_HRESULT(sev, fac, code) \
  ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | ((unsigned long)(code))))

// A Win32 error code as an HRESULT: values of 0 and below pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
  // 5 becomes 0x80070005, which is E_ACCESSDENIED, and 0 stays S_OK. A failed HRESULT is negative
  // as a long, so converting it a second time changes nothing.
  return (HRESULT)x <= 0 ? (HRESULT)x : (HRESULT)((x & 0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

#define S_OK ((HRESULT)0L)
#define S_FALSE ((HRESULT)1L)

// The cast matters: 0x8000FFFFL does not fit a 32-bit long, so the bare literal is unsigned and
// would never compare below zero.
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_ABORT ((HRESULT)0x80004004L)
#define E_FAIL ((HRESULT)0x80004005L)
// This code and the three after it are Win32 errors in facility 7: 5, 6, 14 and 87, the same
// values HRESULT_FROM_WIN32 makes of them.
#define E_ACCESSDENIED ((HRESULT)0x80070005L)
#define E_HANDLE ((HRESULT)0x80070006L)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

// Facility 3. Many low codes equal the Win32 ones (0x20 is 32, a sharing violation), yet the
// HRESULTs differ: STG_E_FILENOTFOUND is 0x80030002, while
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) is 0x80070002. Code that handles a missing file may
// have to test for both.
#define STG_E_INVALIDFUNCTION ((HRESULT)0x80030001L)
#define STG_E_FILENOTFOUND ((HRESULT)0x80030002L)
#define STG_E_PATHNOTFOUND ((HRESULT)0x80030003L)
#define STG_E_TOOMANYOPENFILES ((HRESULT)0x80030004L)
#define STG_E_ACCESSDENIED ((HRESULT)0x80030005L)
#define STG_E_INVALIDHANDLE ((HRESULT)0x80030006L)
#define STG_E_INSUFFICIENTMEMORY ((HRESULT)0x80030008L)
#define STG_E_INVALIDPOINTER ((HRESULT)0x80030009L)
#define STG_E_NOMOREFILES ((HRESULT)0x80030012L)
#define STG_E_DISKISWRITEPROTECTED ((HRESULT)0x80030013L)
#define STG_E_SEEKERROR ((HRESULT)0x80030019L)
#define STG_E_WRITEFAULT ((HRESULT)0x8003001DL)
#define STG_E_READFAULT ((HRESULT)0x8003001EL)
#define STG_E_SHAREVIOLATION ((HRESULT)0x80030020L)
#define STG_E_LOCKVIOLATION ((HRESULT)0x80030021L)
#define STG_E_FILEALREADYEXISTS ((HRESULT)0x80030050L)
#define STG_E_INVALIDPARAMETER ((HRESULT)0x80030057L)
#define STG_E_MEDIUMFULL ((HRESULT)0x80030070L)
#define STG_E_PROPSETMISMATCHED ((HRESULT)0x800300F0L)
#define STG_E_ABNORMALAPIEXIT ((HRESULT)0x800300FAL)
#define STG_E_INVALIDHEADER ((HRESULT)0x800300FBL)
#define STG_E_INVALIDNAME ((HRESULT)0x800300FCL)
#define STG_E_UNKNOWN ((HRESULT)0x800300FDL)
#define STG_E_UNIMPLEMENTEDFUNCTION ((HRESULT)0x800300FEL)
#define STG_E_INVALIDFLAG ((HRESULT)0x800300FFL)
#define STG_E_INUSE ((HRESULT)0x80030100L)
#define STG_E_NOTCURRENT ((HRESULT)0x80030101L)
#define STG_E_REVERTED ((HRESULT)0x80030102L)
#define STG_E_CANTSAVE ((HRESULT)0x80030103L)
#define STG_E_OLDFORMAT ((HRESULT)0x80030104L)
#define STG_E_OLDDLL ((HRESULT)0x80030105L)
#define STG_E_SHAREREQUIRED ((HRESULT)0x80030106L)
#define STG_E_NOTFILEBASEDSTORAGE ((HRESULT)0x80030107L)
#define STG_E_EXTANTMARSHALLINGS ((HRESULT)0x80030108L)
#define STG_E_DOCFILECORRUPT ((HRESULT)0x80030109L)
#define STG_E_BADBASEADDRESS ((HRESULT)0x80030110L)
#define STG_E_DOCFILETOOLARGE ((HRESULT)0x80030111L)
#define STG_E_NOTSIMPLEFORMAT ((HRESULT)0x80030112L)
#define STG_E_INCOMPLETE ((HRESULT)0x80030201L)
#define STG_E_TERMINATED ((HRESULT)0x80030202L)

// ---- Win32 error codes --------------------------------------------------------

#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
// Of the two memory errors only ERROR_OUTOFMEMORY converts to E_OUTOFMEMORY. This one becomes
// 0x80070008.
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_SEEK 25L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_EOF 38L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INVALID_NAME 123L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_FILENAME_EXCED_RANGE 206L

// ---- Storage constants -------------------------------------------------------------

#define STGM_DIRECT 0x00000000L
#define STGM_TRANSACTED 0x00010000L
#define STGM_SIMPLE 0x08000000L
// Zero, so it cannot be tested with &. Mask the mode with 3 and compare to tell reading from
// STGM_WRITE and STGM_READWRITE.
#define STGM_READ 0x00000000L
#define STGM_WRITE 0x00000001L
#define STGM_READWRITE 0x00000002L
// The sharing modes are values of one field, not separate bits: DENY_READ (0x30) contains the bits
// of both EXCLUSIVE (0x10) and DENY_WRITE (0x20). Mask with 0x70 and compare.
#define STGM_SHARE_DENY_NONE 0x00000040L
#define STGM_SHARE_DENY_READ 0x00000030L
#define STGM_SHARE_DENY_WRITE 0x00000020L
#define STGM_SHARE_EXCLUSIVE 0x00000010L
#define STGM_PRIORITY 0x00040000L
#define STGM_DELETEONRELEASE 0x04000000L
#define STGM_NOSCRATCH 0x00100000L
#define STGM_CREATE 0x00001000L
#define STGM_CONVERT 0x00020000L
// Also zero: it only states that STGM_CREATE is absent.
#define STGM_FAILIFTHERE 0x00000000L
#define STGM_NOSNAPSHOT 0x00200000L
#define STGM_DIRECT_SWMR 0x00400000L

// The values of STATSTG::type. They start at 1, so a zeroed record names no kind of element.
typedef enum tagSTGTY { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 } STGTY;
// Passed as dwOrigin to IStream::Seek. A move of 0 from STREAM_SEEK_CUR reports the position
// without changing it.
typedef enum tagSTREAM_SEEK { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 } STREAM_SEEK;
typedef enum tagLOCKTYPE { LOCK_WRITE = 1, LOCK_EXCLUSIVE = 2, LOCK_ONLYONCE = 4 } LOCKTYPE;
// STATFLAG_NONAME makes Stat leave the name out, so the caller has no block to free afterwards.
typedef enum tagSTATFLAG { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 } STATFLAG;
// Apart from the default these are separate bits and can be combined.
typedef enum tagSTGC {
  STGC_DEFAULT = 0,
  STGC_OVERWRITE = 1,
  STGC_ONLYIFCURRENT = 2,
  STGC_DANGEROUSLYCOMMITMERELYTODISKCACHE = 4,
  STGC_CONSOLIDATE = 8
} STGC;
typedef enum tagSTGMOVE { STGMOVE_MOVE = 0, STGMOVE_COPY = 1, STGMOVE_SHALLOWCOPY = 2 } STGMOVE;

// Statistics of a storage, stream or byte array. The name, when present, was
// allocated with CoTaskMemAlloc and belongs to the caller.
typedef struct tagSTATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  // The order here is modified, created, accessed, but SetElementTimes takes created, accessed,
  // modified. All are FILETIME, so the compiler does not notice a mix-up.
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
} STATSTG;

// The layout is part of the binary interface. A 4-byte pointer and a 4-byte type put cbSize at 8,
// and the total of 72 is a multiple of 8, so the offsets are the same whether 64-bit integers
// align to 4 or to 8.
static_assert(offsetof(STATSTG, pwcsName) == 0);
static_assert(offsetof(STATSTG, type) == 4);
static_assert(offsetof(STATSTG, cbSize) == 8);
static_assert(offsetof(STATSTG, mtime) == 16);
static_assert(offsetof(STATSTG, ctime) == 24);
static_assert(offsetof(STATSTG, atime) == 32);
static_assert(offsetof(STATSTG, grfMode) == 40);
static_assert(offsetof(STATSTG, grfLocksSupported) == 44);
static_assert(offsetof(STATSTG, clsid) == 48);
static_assert(offsetof(STATSTG, grfStateBits) == 64);
static_assert(offsetof(STATSTG, reserved) == 68);
static_assert(sizeof(STATSTG) == 72);

// ---- Interface identifiers ---------------------------------------------------------

extern "C" const IID IID_IUnknown;            // 00000000-0000-0000-C000-000000000046
// These are declarations only: one source file must define each with the value in its comment, and
// with C linkage, or the link fails or QueryInterface compares against the wrong identifier.
extern "C" const IID IID_ILockBytes;          // 0000000A-0000-0000-C000-000000000046
extern "C" const IID IID_IStorage;            // 0000000B-0000-0000-C000-000000000046
extern "C" const IID IID_IStream;             // 0000000C-0000-0000-C000-000000000046
extern "C" const IID IID_IEnumSTATSTG;        // 0000000D-0000-0000-C000-000000000046
extern "C" const IID IID_ISequentialStream;   // 0C733A30-2A1C-11CE-ADE5-00AA0044773A
extern "C" const GUID GUID_NULL;
extern "C" const CLSID CLSID_NULL;
extern "C" const IID IID_NULL;

// ---- Interfaces (methods in the published vtable order) --------------------------

struct IStream;
struct IStorage;
struct IEnumSTATSTG;

// The order of the virtual methods is the binary interface: QueryInterface, AddRef and Release
// take slots 0 to 2. A virtual destructor would add slots and shift those of derived interfaces,
// so there is none, and an object must be let go through Release, never deleted through an
// interface pointer.
struct IUnknown {
  // On success the pointer handed out carries a reference of its own, which the caller must
  // Release.
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct ISequentialStream : public IUnknown {
  // Success does not promise cb bytes: near the end fewer arrive, so the caller has to look at
  // *pcbRead.
  virtual HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;
};

// Continues the table after the two methods of ISequentialStream, from Seek in slot 5 to Clone in
// slot 13. New methods cannot be inserted between them.
struct IStream : public ISequentialStream {
  virtual HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER libNewSize) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                           ULARGE_INTEGER* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
  // The clone sees the same data but has its own seek position, starting where this stream stands.
  virtual HRESULT STDMETHODCALLTYPE Clone(IStream** ppstm) = 0;
};

// Has no seek position: each read or write brings its own offset, so users of one byte array do
// not disturb each other's place.
struct ILockBytes : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE ReadAt(ULARGE_INTEGER ulOffset, void* pv, ULONG cb, ULONG* pcbRead) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteAt(ULARGE_INTEGER ulOffset, const void* pv, ULONG cb,
                                            ULONG* pcbWritten) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER cb) = 0;
  virtual HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

struct IEnumSTATSTG : public IUnknown {
  // Gives S_FALSE when fewer than celt records were left, which SUCCEEDED does not tell from S_OK.
  // Each fetched record's pwcsName must be freed by the caller.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumSTATSTG** ppenum) = 0;
};

struct IStorage : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                                 DWORD reserved2, IStream** ppstm) = 0;
  // The mode is the third argument here but the second in CreateStream, with a reserved pointer in
  // between.
  virtual HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode,
                                               DWORD reserved2, IStream** ppstm) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1,
                                                  DWORD reserved2, IStorage** ppstg) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                                SNB snbExclude, DWORD reserved, IStorage** ppstg) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude,
                                           IStorage* pstgDest) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest,
                                                  const OLECHAR* pwcsNewName, DWORD grfFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Commit(DWORD grfCommitFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE Revert() = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3,
                                                 IEnumSTATSTG** ppenum) = 0;
  virtual HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* pwcsName) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
  // Takes the times in another order than the fields of STATSTG.
  virtual HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime,
                                                    const FILETIME* patime, const FILETIME* pmtime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
};

typedef IUnknown* LPUNKNOWN;
typedef IStream* LPSTREAM;
typedef IStorage* LPSTORAGE;
typedef ILockBytes* LPLOCKBYTES;
typedef IEnumSTATSTG* LPENUMSTATSTG;

// ---- Functions --------------------------------------------------------------------

// Task memory: names in STATSTG records come from here; free them once with
// CoTaskMemFree (null is accepted). A size of 0 gives a valid, unique block.
extern "C" LPVOID STDAPICALLTYPE CoTaskMemAlloc(SIZE_T cb);
// The block may move, and on failure the result is null while the old block stays allocated. Keep
// the old pointer until the result has been checked.
extern "C" LPVOID STDAPICALLTYPE CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
extern "C" void STDAPICALLTYPE CoTaskMemFree(LPVOID pv);

// The calling thread's last Win32 error code.
extern "C" DWORD WINAPI GetLastError(void);
// A later call on the same thread may overwrite the code, so read it with GetLastError directly
// after the failure.
extern "C" void WINAPI SetLastError(DWORD dwErrCode);

// Opens an existing compound file for reading. Read-only: a mode asking for
// write access gives STG_E_ACCESSDENIED. pstgPriority and snbExclude must be
// null and reserved 0. On S_OK *ppstgOpen holds the caller's reference.
extern "C" HRESULT STDAPICALLTYPE StgOpenStorage(const WCHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode,
                                                 SNB snbExclude, DWORD reserved, IStorage** ppstgOpen);
// The same over a byte array, read only through its ReadAt and Stat. The
// storage holds a reference on the byte array until its last object goes.
extern "C" HRESULT STDAPICALLTYPE StgOpenStorageOnILockBytes(ILockBytes* plkbyt, IStorage* pstgPriority,
                                                             DWORD grfMode, SNB snbExclude, DWORD reserved,
                                                             IStorage** ppstgOpen);
// S_OK for a compound file, S_FALSE for any other readable file, an error
// HRESULT when the file cannot be examined.
extern "C" HRESULT STDAPICALLTYPE StgIsStorageFile(const WCHAR* pwcsName);
// Here too S_FALSE counts as a success for SUCCEEDED, so only a comparison with S_OK identifies a
// compound file.
extern "C" HRESULT STDAPICALLTYPE StgIsStorageILockBytes(ILockBytes* plkbyt);
