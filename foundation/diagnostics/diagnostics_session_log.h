// The diagnostic session log: one file per run in the user's diagnostics
// folder, receiving every structured event line and the crash records.
//
// Folder, first match wins: KESTRINE_DIAG_LOG_DIR (as given), else
// $XDG_STATE_HOME/Kestrine Ridadidi/logs (absolute XDG_STATE_HOME only), else
// $HOME/.local/state/Kestrine Ridadidi/logs, else the per-user fallback. The
// fallback is "Kestrine Ridadidi-<uid>/logs" under the system's temporary
// folder. Missing folders are created with mode 0700; the log folder must be
// a real directory (not a symbolic link) owned by this user, and the file is
// opened without following links.
//
// File name: "kestrine-YYYYMMDD-HHMMSS-<pid>.log" (local time). Its first
// line is a diag.session event; a file opened in the fallback folder has a
// diag.recovery event second (event=primary_unavailable at start-up, or
// event=write_failed with errno after a failed write, followed by the line
// that could not be written). The log moves to the fallback once at most.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace vell {

struct StructuredEvent;

struct DiagnosticsSessionLog {
  DiagnosticsSessionLog() = default;
  DiagnosticsSessionLog(const DiagnosticsSessionLog&) = delete;
  DiagnosticsSessionLog& operator=(const DiagnosticsSessionLog&) = delete;
  // Closes the descriptor.
  ~DiagnosticsSessionLog();

  std::string primary_folder;
  std::string fallback_folder;  // may be empty
  std::string current_path;     // meaningful while open
  int descriptor = -1;
  bool open = false;
  bool fallback_used = false;   // set once the fallback was tried; never cleared
  // Guards the members above once the log is installed.
  std::mutex mutex;
};

struct DiagnosticsLogFolders {
  std::string primary;
  std::string fallback;  // empty when the system has no temporary folder
};

// The folders the log would use now, from the environment.
DiagnosticsLogFolders ChooseDiagnosticsLogFolders();

// Opens the session log, registers it as an event listener and installs the
// crash hooks. Only the first call in a process does anything. When neither
// folder can be used the program runs without a session log.
void OpenDiagnosticsLog();

// Opens a new session file in `folder` and writes the diag.session line, the
// recovery line (when given) and `trailing`; the new file then becomes the
// log's current file, under the log's existing descriptor number if it has
// one. Call with the log's mutex held (or before the log is shared). False
// when the folder or file cannot be used or the writes fail.
bool WriteDiagnosticsSessionHeader(DiagnosticsSessionLog& log, const std::string& folder,
                                   const StructuredEvent* recovery, std::string_view trailing);

// The listener: writes the event's line, moving to the fallback folder once
// if the write fails. Locks the log's mutex.
void AppendSessionLogLine(DiagnosticsSessionLog& log, const StructuredEvent& event);

// The current session file and its folder while the log is open; empty
// otherwise.
std::string CurrentDiagnosticsLogPath();
std::string CurrentDiagnosticsLogFolder();

// Local time now as "YYYYMMDD-HHMMSS".
std::string FormatDiagnosticTimestamp();

}  // namespace vell
