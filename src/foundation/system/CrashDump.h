// Crash reports: a handler of the fatal signals that writes a text report
// (signal, faulting address, backtrace of the crashing thread) into the dump
// folder with async-signal-safe calls only, then lets the process end with
// the same signal. The report holds addresses and symbol names, never memory
// contents, so no password or key can end up in it.
#pragma once

#include <csignal>

// Base name of the report files (empty or null: the program's name up to its
// first dot) and their folder (empty or null: the program's folder; "$NAME"
// and "${NAME}" are expanded, XDG_STATE_HOME and XDG_CONFIG_HOME defaulting
// as XDG says). Reports are named
// "<base>.<pid>.<YYYYMMDDhhmmss>.<mmm>.dmp" after the local time. Call once,
// early, on the main thread; always true.
[[nodiscard]] bool InstallCrashDumpHandler(const wchar_t* baseName, const wchar_t* folder);

// The installed signal handler. With a debugger attached it writes nothing
// and leaves the signal to it.
void CrashDumpFilter(int signal, siginfo_t* info, void* context);

// Writes one report now, for the signal described by info (null: a report
// of the calling thread without a signal). True when a report was written.
// Async-signal-safe.
[[nodiscard]] bool WriteMiniDump(const siginfo_t* info);
