#include "update/install.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "common/fd.h"

namespace zc {

namespace fs = std::filesystem;

namespace {

constexpr size_t kManifestLimit = 65536;
constexpr int64_t kMinProgramBytes = 1048576;

std::string lowerAsciiName(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string errnoText(int e) { return std::strerror(e); }

// The offered version becomes part of a file name: only a plain name comes
// out, whatever the service sent.
std::string fileNamePart(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out += plain ? c : '_';
  }
  return out;
}

// The user's own cache folder: a predictable name in the shared /tmp could be
// prepared by another local user between the check and the start.
Result<std::string> defaultTempDir() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    base = std::string(home) + "/.cache";
  } else {
    return Fail("no se encontró la carpeta de descargas");
  }
  const std::string dir = base + "/Zorzalcast";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("no se pudo crear " + dir + " (" + ec.message() + ")");
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// Where this installation downloads: the place's own folder, or the default.
Result<std::string> downloadFolder(const InstallPlace& place) {
  if (!place.tempDir.empty()) return place.tempDir;
  return defaultTempDir();
}

int renameFile(const InstallPlace& place, const std::string& from, const std::string& to) {
  if (place.rename) return place.rename(from, to);
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::optional<PatchInfo> readManifest(zip_t* za, zip_uint64_t index) {
  std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(za, index, 0));
  if (!f) return std::nullopt;
  std::string text(kManifestLimit, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const zip_int64_t n = zip_fread(f.get(), text.data() + got, text.size() - got);
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  PatchInfo info;
  for (auto [key, field] : {std::pair{"programa", &info.Programa}, std::pair{"version", &info.Version},
                            std::pair{"compat", &info.Compat}}) {
    const auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return info;
}

// Copies the entry into a new file at `destination`; the count of bytes
// copied, or nothing when reading, writing or closing failed.
std::optional<int64_t> copyEntry(zip_file_t* entry, const std::string& destination, std::string& error) {
  // A fresh file, never through a link left at that name.
  ::unlink(destination.c_str());
  const int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) {
    error = "no se pudo crear " + destination + " (" + errnoText(errno) + ")";
    return std::nullopt;
  }
  bool ok = ::fchmod(fd, 0755) == 0;  // whatever the umask: it is a program
  int64_t total = 0;
  std::vector<char> buf(65536);
  while (ok) {
    const zip_int64_t n = zip_fread(entry, buf.data(), buf.size());
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (writeAll(fd, buf.data(), static_cast<size_t>(n)) != 0) ok = false;
    total += n;
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) return std::nullopt;
  return total;
}

// What decides whether an ELF file can run on this machine: its word size,
// byte order and machine type, and whether it is a program at all.
struct ElfIdentity {
  unsigned char wordSize = 0;   // EI_CLASS: 1 = 32 bits, 2 = 64 bits
  unsigned char byteOrder = 0;  // EI_DATA: 1 = little endian, 2 = big endian
  uint16_t type = 0;            // e_type
  uint16_t machine = 0;         // e_machine
};

std::optional<ElfIdentity> readElfIdentity(const std::string& path) {
  unsigned char h[20];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  size_t got = 0;
  while (got < sizeof h) {
    const ssize_t n = ::read(fd, h + got, sizeof h - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got < sizeof h || std::memcmp(h, "\x7f" "ELF", 4) != 0) return std::nullopt;
  ElfIdentity id;
  id.wordSize = h[4];
  id.byteOrder = h[5];
  // e_type and e_machine follow the 16-byte identification, in the file's order.
  const auto half = [&](size_t at) {
    return static_cast<uint16_t>(id.byteOrder == 2 ? h[at] << 8 | h[at + 1] : h[at] | h[at + 1] << 8);
  };
  id.type = half(16);
  id.machine = half(18);
  return id;
}

// Refuses, before anything is swapped, a program that cannot run where this
// one runs: an executable made for another processor would leave the
// presenter with a program that does not start.
Result<void> checkRunsHere(const std::string& program) {
  constexpr uint16_t kExecutable = 2, kPositionIndependent = 3;  // ET_EXEC, ET_DYN
  const auto ours = readElfIdentity("/proc/self/exe");
  if (!ours) return Fail("no se pudo comprobar el programa del parche");
  const auto theirs = readElfIdentity(program);
  if (!theirs || (theirs->type != kExecutable && theirs->type != kPositionIndependent)) {
    return Fail("el programa del parche no es un programa ejecutable");
  }
  if (theirs->wordSize != ours->wordSize || theirs->byteOrder != ours->byteOrder ||
      theirs->machine != ours->machine) {
    return Fail("el programa del parche es para otro tipo de equipo");
  }
  return {};
}

}  // namespace

Result<std::string> runningExecutable() {
  std::error_code ec;
  const fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Fail("no se pudo saber dónde está el programa (" + ec.message() + ")");
  return p.string();
}

Result<void> startDetached(const std::string& program, const std::string& argument) {
  // Everything the children need is prepared before fork: between fork and
  // exec only async-signal-safe calls are allowed in a threaded program.
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()),
                             nullptr};
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    return Fail("no se pudo iniciar " + program + " (" + errnoText(errno) + ")");
  const pid_t child = ::fork();
  if (child < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Fail("no se pudo iniciar " + program + " (" + errnoText(e) + ")");
  }
  if (child == 0) {
    // The middle child exits at once, so the program is adopted by init and
    // never lingers as our zombie; it also leaves our session.
    const pid_t grandchild = ::fork();
    if (grandchild != 0) {
      if (grandchild < 0) {
        const int e = errno;
        (void)!::write(report[1], &e, sizeof e);
      }
      ::_exit(0);
    }
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(program.c_str(), argv.data());
    const int e = errno;
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec (close-on-exec) with nothing in it.
  int e = 0;
  ssize_t n;
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e))
    return Fail("no se pudo iniciar " + program + " (" + errnoText(e) + ")");
  return {};
}

Result<PatchInfo> ExtractPatch(const std::string& archive, const std::string& destination) {
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!za) return Fail("el parche no es válido");

  std::optional<PatchInfo> manifest;
  std::optional<zip_uint64_t> program;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (raw == nullptr) continue;
    const std::string name = lowerAsciiName(raw);
    if (name == "parche.json") {
      manifest = readManifest(za.get(), index);
      if (!manifest) return Fail("parche.json dañado");
    } else if (name == kProgramName) {
      program = index;  // a later entry of the same name counts
    }
  }
  if (!manifest || !program) return Fail("el parche está incompleto");
  if (manifest->Programa != kProgramName)
    return Fail("el parche es de otro programa (" + manifest->Programa + ")");

  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(za.get(), *program, 0));
  if (!entry) return Fail(std::string("no se pudo leer el parche (") + zip_strerror(za.get()) + ")");
  std::string error;
  const auto copied = copyEntry(entry.get(), destination, error);
  if (!error.empty()) return Fail(error);
  if (!copied || *copied < kMinProgramBytes) {
    ::unlink(destination.c_str());
    return Fail("no se pudo extraer el programa del parche");
  }
  return *manifest;
}

Result<void> applyPatch(const UpdateInfo& offer, const DownloadProgress& progress,
                        const InstallPlace& place) {
  std::string exe = place.exe;
  if (exe.empty()) {
    auto found = runningExecutable();
    if (!found) return found.error();
    exe = found.value();
  }
  const fs::path folder = fs::path(exe).parent_path();
  auto downloads = downloadFolder(place);
  if (!downloads) return downloads.error();
  const std::string temp = downloads.value();
  const std::string archive =
      (fs::path(temp) / ("Zorzalcast-" + fileNamePart(offer.Version) + ".parche")).string();
  struct RemoveArchive {
    const std::string& path;
    ~RemoveArchive() { ::unlink(path.c_str()); }
  } removeArchive{archive};

  if (auto r = DownloadChecked(offer.PatchURL, offer.PatchSHA256, archive, progress, place.http); !r)
    return r;

  const std::string fresh = (folder / (std::string(kProgramName) + ".new")).string();
  const std::string old = (folder / (std::string(kProgramName) + ".old")).string();
  auto manifest = ExtractPatch(archive, fresh);
  if (!manifest) return manifest.error();
  if (manifest->Version != offer.Version) {
    ::unlink(fresh.c_str());
    return Fail("el parche no es de la versión " + offer.Version);
  }
  if (auto fits = checkRunsHere(fresh); !fits) {
    ::unlink(fresh.c_str());
    return fits;
  }

  ::unlink(old.c_str());
  if (renameFile(place, exe, old) != 0) {
    ::unlink(fresh.c_str());
    return Fail("sin permiso para cambiar el programa");
  }
  if (const int e = renameFile(place, fresh, exe); e != 0) {
    renameFile(place, old, exe);
    ::unlink(fresh.c_str());
    return Fail("no se pudo poner el programa nuevo en su lugar (" + errnoText(e) + ")");
  }
  auto started = place.start(exe, "--actualizado");
  if (!started) {
    // The new program does not start here: the old one takes its name back
    // (replacing the new one) and the caller turns to the installer.
    if (const int e = renameFile(place, old, exe); e != 0) {
      return Fail(started.error().text + "; el programa anterior quedó en " + old + " (" + errnoText(e) + ")");
    }
  }
  return started;
}

Result<void> installUpdate(const UpdateInfo& offer, const DownloadProgress& progress,
                           const std::function<void(const std::string&)>& log, const InstallPlace& place) {
  std::optional<Error> patchError;
  if (!offer.PatchURL.empty()) {
    auto r = applyPatch(offer, progress, place);
    if (r) return r;
    if (log) log("No se pudo aplicar el parche (" + r.error().text + "); se usa el instalador.");
    patchError = r.error();
  }
  if (offer.URL.empty()) return patchError ? *patchError : Fail("sin parche");

  auto downloads = downloadFolder(place);
  if (!downloads) return downloads.error();
  const std::string temp = downloads.value();
  const std::string installer =
      (fs::path(temp) / ("Zorzalcast-Setup-" + fileNamePart(offer.Version))).string();
  if (auto r = DownloadChecked(offer.URL, offer.SHA256, installer, progress, place.http); !r) return r;
  ::chmod(installer.c_str(), 0755);
  return place.start(installer, "/S");
}

void cleanupOldExe(const std::string& exe, std::chrono::milliseconds pause) {
  const std::string old = (fs::path(exe).parent_path() / (std::string(kProgramName) + ".old")).string();
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::unlink(old.c_str()) == 0 || errno == ENOENT) return;
    if (attempt < 9) std::this_thread::sleep_for(pause);
  }
}

void cleanupOldExe() {
  auto exe = runningExecutable();
  if (exe) cleanupOldExe(exe.value(), std::chrono::milliseconds(500));
}

}  // namespace zc
