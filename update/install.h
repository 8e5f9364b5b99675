#pragma once

// Installing an offer: the patch first (a ZIP with the new program and its
// manifest, swapped in place of the running program by renames), the full
// installer as the fall-back. Nothing downloaded is started unless its
// SHA-256 matched the offer's.

#include <chrono>
#include <functional>
#include <string>

#include "common/result.h"
#include "net/http.h"
#include "update/check.h"
#include "update/download.h"

namespace zc {

// The program's file name, the name its patch entry must have (compared
// without regard to case), and the manifest's `programa`.
inline constexpr const char* kProgramName = "zorzalcast";

// The patch's manifest.
struct PatchInfo {
  std::string Programa;
  std::string Version;
  std::string Compat;  // read, not acted upon
};

// Starts `program` with the single argument `argument` without waiting for
// it (it outlives us: it is not our child). Fails when it cannot be started.
Result<void> startDetached(const std::string& program, const std::string& argument);

// Where an update installs, and how; the defaults serve the running program.
struct InstallPlace {
  std::string exe;      // the running executable; empty: found from /proc/self/exe
  std::string tempDir;  // downloads; empty: the user's cache folder, Zorzalcast/
  HttpOptions http = downloadHttpOptions();
  std::function<Result<void>(const std::string& program, const std::string& argument)> start = startDetached;
  // Renames a file; returns 0 or an errno value. Tests make a step fail.
  std::function<int(const std::string& from, const std::string& to)> rename;
};

// The path of the running executable.
Result<std::string> runningExecutable();

// Reads the manifest and writes the program entry to `destination` (mode
// 0755). No name from the archive ever becomes a path. A program under
// 1 MiB, or a failed copy, leaves no destination file.
Result<PatchInfo> ExtractPatch(const std::string& archive, const std::string& destination);

// Downloads and checks the patch, extracts the program beside the running
// one as "zorzalcast.new", refuses it unless it is an ELF executable for this
// machine (word size, byte order and machine type of the running program),
// swaps it in (the old one becomes "zorzalcast.old", rolled back when the
// swap fails half-way) and starts it with "--actualizado"; when it cannot be
// started the old program gets its name back. The downloaded archive is
// always deleted. Blocking.
Result<void> applyPatch(const UpdateInfo& offer, const DownloadProgress& progress,
                        const InstallPlace& place = InstallPlace{});

// The patch when offered; otherwise, or when it fails (reported through
// `log`), the installer, checked and started with "/S". Blocking; run it on a
// worker thread. progress and log are called on that thread.
Result<void> installUpdate(const UpdateInfo& offer, const DownloadProgress& progress,
                           const std::function<void(const std::string&)>& log,
                           const InstallPlace& place = InstallPlace{});

// Removes the "zorzalcast.old" left beside the program by an update: up to
// 10 tries, `pause` apart, silently. Run it on a thread of its own at start.
void cleanupOldExe();
void cleanupOldExe(const std::string& exe, std::chrono::milliseconds pause);

}  // namespace zc
