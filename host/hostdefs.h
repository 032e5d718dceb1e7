// Basic conventions shared by the host kernel, the filter and the platform layer:
// calling convention, the UTF-16 character type, statuses and format numbers.
#pragma once

#include <cstdint>

// Every export, host service, host function pointer and COM method uses the
// 32-bit Windows standard calling convention (the callee pops its arguments).
#if defined(_WIN32)
#define TDB_STDCALL __stdcall
#elif defined(__i386__)
#define TDB_STDCALL __attribute__((stdcall))
#else
#error "the host records have 32-bit pointers: build for i386"
#endif

// Wide strings are UTF-16 code units ending in a zero unit. On Windows that is
// the platform's 16-bit wchar_t; elsewhere wchar_t is 32 bits, so char16_t.
#if defined(_WIN32)
typedef wchar_t WideChar;
#define WIDE_TEXT_(s) L##s
#else
typedef char16_t WideChar;
#define WIDE_TEXT_(s) u##s
#endif
#define WIDE_TEXT(s) WIDE_TEXT_(s)

static_assert(sizeof(WideChar) == 2, "wide strings are UTF-16");
static_assert(sizeof(void*) == 4, "the host records have 32-bit pointers");

// Statuses of every filter operation and host service; 1 is success.
constexpr int32_t STATUS_OK = 1;
constexpr int32_t STATUS_NO_MEMORY = -1;
constexpr int32_t STATUS_ENUM_FAILED = -5;
constexpr int32_t STATUS_READ_FAILED = -7;
constexpr int32_t STATUS_BAD_NAME = -8;
constexpr int32_t STATUS_BAD_FORMAT = -9;
constexpr int32_t STATUS_NULL_ARGUMENT = -13;
constexpr int32_t STATUS_OPEN_FAILED = -14;
constexpr int32_t STATUS_CREATE_FAILED = -1490;
constexpr int32_t STATUS_ACCESS_DENIED = -1846;

// Host format numbers: payload formats handed to a host decoder, and the two
// containers as fltInfo reports them.
constexpr int32_t FORMAT_BMP = 6;
constexpr int32_t FORMAT_JPEG = 10;
constexpr int32_t FORMAT_PNG = 75;
constexpr int32_t FORMAT_TDB = 337;
constexpr int32_t FORMAT_TDB_CACHE = 338;
