// Crash records written into the session log just before the process dies.
//
// The terminate hook writes a kind=terminate record with the exception's
// text and a backtrace, then calls the terminate handler it replaced (or
// abort). The signal hook, for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL,
// writes one kind=signal record with a backtrace for the first fatal signal
// of the run, then restores the default action and raises the signal again,
// so the process dies by the original signal. Records carry no t_ms and end
// with "category=diag.crash event=backtrace_end". The hooks take no lock and
// allocate nothing on the signal path.
#pragma once

namespace vell {

// Installs both hooks, writing to `descriptor`. Called by OpenDiagnosticsLog
// once the session log is open.
void InstallDiagnosticsCrashHooks(int descriptor);

// Stops the hooks from writing (the descriptor is about to be closed). The
// hooks stay installed and still end the process as before.
void DisarmDiagnosticsCrashHooks();

void DiagnosticsTerminateHook();
void DiagnosticsSignalHook(int signal_number);

}  // namespace vell
