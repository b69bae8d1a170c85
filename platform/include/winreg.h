// Stand-in for the registry calls this program makes, for builds on systems other than Windows:
// whether a key exists under HKEY_CLASSES_ROOT, in either of the two views a 64-bit Windows keeps
// (one for 64-bit programs, one for 32-bit programs). The stand-in's registry starts empty; code
// adds keys with RegStandInAddClassesKey, as an installer would.
#pragma once
#ifdef _WIN32
#error "The Win32 stand-ins are for non-Windows builds only; use the real headers on Windows."
#endif

#include <windows.h>

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;
using LPCWSTR = const wchar_t*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))

constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100; // the view of 64-bit programs
constexpr REGSAM KEY_WOW64_32KEY = 0x0200; // the view of 32-bit programs

// Opens HKEY_CLASSES_ROOT's sub key in the view the access mask names (this process's own when
// it names none); names compare without regard to case. ERROR_FILE_NOT_FOUND when it does not
// exist, ERROR_INVALID_HANDLE for any other root.
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

// Stand-in only: adds a key (and every key on its path) under HKEY_CLASSES_ROOT in one view:
// KEY_WOW64_64KEY, KEY_WOW64_32KEY, or 0 for the view of this process's bitness.
void RegStandInAddClassesKey(LPCWSTR subKey, REGSAM view);
// Removes the key and everything under it from that view.
void RegStandInDeleteClassesKey(LPCWSTR subKey, REGSAM view);
