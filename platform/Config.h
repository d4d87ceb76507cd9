// Compiler and system facts that headers shared with C callers need.
#pragma once

// The board functions and the standard entries use the stdcall convention on 32-bit
// Windows, as the vendor's device library does; elsewhere the platform's C convention.
#if defined(_WIN32) && !defined(_WIN64)
#define Z8055_CALL __stdcall
#else
#define Z8055_CALL
#endif

#if defined(_WIN32)
#define Z8055_EXPORT __declspec(dllexport)
#define Z8055_IMPORT __declspec(dllimport)
#else
#define Z8055_EXPORT __attribute__((visibility("default")))
#define Z8055_IMPORT
#endif

// The board functions: defined by a device library, imported by everything else.
#if defined(Z8055_DEVICE_LIBRARY_BUILD)
#define Z8055_DEVICE_API Z8055_EXPORT
#else
#define Z8055_DEVICE_API Z8055_IMPORT
#endif
