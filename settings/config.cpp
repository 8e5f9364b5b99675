#include "settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "settings/config_json.h"
#include "settings/files.h"
#include "settings/secret.h"
#include "common/syserror.h"

namespace zc {

namespace {

Error saveFailed(const std::string& why) { return Fail("No se pudo guardar la configuración: " + why); }

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

// The file to replace: when config.json is a symbolic link (settings kept in a
// dotfiles folder), its target, so that the rename does not turn the link
// into a plain file. A dangling link is replaced like a file.
std::string replaceTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return path;
  return resolved;
}

// Whether `text` holds nothing but blanks.
bool blankText(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// An earlier copy of the same damaged text beside `file`: read again before
// a save replaced it (the CLI run twice, a window that never closed), the
// damage is not copied once more.
std::optional<std::string> earlierCopy(const std::string& file, std::string_view text) {
  namespace fs = std::filesystem;
  const std::string prefix = fs::path(file).filename().string() + ".dañado-";
  std::error_code ec;
  for (fs::directory_iterator it(folderOf(file), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    const std::string path = it->path().string();
    if (const auto held = readWholeFile(path); held && *held == text) return path;
  }
  return std::nullopt;
}

// Keeps the damaged file's text beside it, under a name no earlier copy has,
// before any save can replace the file. The copy's path, or why it failed.
Result<std::string> keepDamagedCopy(const std::string& file, std::string_view text) {
  if (auto earlier = earlierCopy(file, text)) return *earlier;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "";
  if (::localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const std::string base = file + ".dañado-" + stamp;
  int err = 0;
  for (int n = 1; n <= 100; ++n) {
    const std::string path = n == 1 ? base : base + "-" + std::to_string(n);
    // O_EXCL: an earlier copy is never overwritten. 0600: it holds the sealed password.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      break;
    }
    err = writeAllAndSync(fd, text);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      break;
    }
    syncFolderOf(path);
    return path;
  }
  return Fail("no se pudo escribir " + base + " (" + systemErrorText(err) + ")");
}

// The program's own settings folder, made by hand or under a umask of 000,
// may be open for others to write in: whoever can write there can put
// settings of their own in place, server and password included. It is
// narrowed to what a new one gets. Best effort: someone else's folder, a
// link to a shared one, or a file system without modes is left as it is.
void narrowSettingsFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 022) != 0) (void)::fchmod(fd, 0700);
  ::close(fd);
}

}  // namespace

std::string configPath() {
  std::string folder = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (folder.empty()) folder = ".";
  return folder + "/Zorzalcast/config.json";
}

Config LoadConfig() {
  LoadReport report;
  return LoadConfig(report);
}

Config LoadConfig(LoadReport& report) {
  const std::string file = configPath();
  const auto text = readWholeFile(file);
  if (!text) {
    // Only a file that is not there is a new installation; one that cannot
    // be read (its permissions) is not, and gets the plain defaults.
    struct stat st {};
    report.NoFile = ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
    return Config{};
  }
  bool damaged = false;
  size_t outputsLeftOut = 0;
  Config config = decodeConfig(*text, &damaged, &outputsLeftOut);
  if (damaged && blankText(*text)) {
    report.Warning = "El archivo de configuración " + file + " estaba vacío: se usan los valores predeterminados.";
  } else if (damaged || outputsLeftOut > 0) {
    if (damaged) {
      report.Warning =
          "El archivo de configuración " + file +
          " estaba dañado: se leyó lo que se pudo y lo demás quedó con los valores predeterminados. ";
    }
    if (outputsLeftOut > 0) {
      // Written by hand or by a later version: the servers past the limit
      // would be gone at the next save, so the original is kept as well.
      report.Warning +=
          (damaged ? std::string("Además, tenía ") : "El archivo de configuración " + file + " tenía ") +
          std::to_string(kMaxOutputs + outputsLeftOut) + " servidores y se admiten " +
          std::to_string(kMaxOutputs) + ": se usan los " + std::to_string(kMaxOutputs) + " primeros. ";
    }
    if (auto copy = keepDamagedCopy(file, *text)) {
      report.Warning += "El original se guardó en " + copy.value() + ".";
    } else {
      report.Warning += "No se pudo guardar una copia del original: " + copy.error().text + ".";
    }
  }
  // A sealed password always holds at least one character: an empty result
  // means it could not be opened here. Its text is kept as it came.
  auto reveal = [](std::string& password, std::string& sealedOut) {
    std::string stored = std::move(password);
    password = revealPassword(stored);
    if (password.empty() && stored.starts_with(kProtectedPrefix)) sealedOut = std::move(stored);
  };
  reveal(config.Server.Password, config.SealedPassword);
  for (OutputConfig& output : config.Outputs) reveal(output.Server.Password, output.SealedPassword);
  return config;
}

Config FirstStartConfig() {
  Config config;
  config.Level.On = true;
  return config;
}

Result<SaveReport> SaveConfig(const Config& config) {
  Config stored = config;
  SaveReport report;
  // Nothing typed: the sealed text we could not open goes back as it was.
  // Without a key a typed password stays out of the file (never in clear),
  // and the playlist, volumes and devices are saved all the same.
  std::string why;  // the first reason a password could not be sealed
  auto seal = [&why](const std::string& password, const std::string& sealedBefore, std::string& out) {
    out = sealedBefore;
    if (password.empty()) return true;
    auto sealed = protectPassword(password);
    if (!sealed) {
      if (why.empty()) why = sealed.error().text;
      return false;
    }
    out = std::move(sealed.value());
    return true;
  };
  const bool mainSealed = seal(config.Server.Password, config.SealedPassword, stored.Server.Password);
  bool outputsSealed = true;
  for (size_t i = 0; i < config.Outputs.size(); ++i)
    outputsSealed &= seal(config.Outputs[i].Server.Password, config.Outputs[i].SealedPassword,
                          stored.Outputs[i].Server.Password);
  if (!mainSealed || !outputsSealed) {
    const char* which = !outputsSealed ? (!mainSealed ? "las contraseñas de los servidores"
                                                      : "las contraseñas de los servidores adicionales")
                                       : "la contraseña del servidor";
    report.Warning = std::string("La configuración se guardó sin ") + which + "; " + why + ".";
  }
  auto text = encodeConfig(stored);
  if (!text) return saveFailed(text.error().text);

  // A new file beside the old one, renamed over it once it is complete and on
  // disk: a crash or a full disk never leaves a truncated config.json.
  const std::string file = configPath();
  const std::string folder = folderOf(file);
  if (const int err = makeDirs(folder, 0700); err != 0) {
    return saveFailed("no se pudo crear la carpeta " + folder + " (" + systemErrorText(err) + ")");
  }
  narrowSettingsFolder(folder);
  const std::string path = replaceTarget(file);
  auto temp = writeTempBeside(path, text.value());
  if (!temp) return saveFailed(temp.error().text);
  if (std::rename(temp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return saveFailed("no se pudo reemplazar " + path + " (" + systemErrorText(err) + ")");
  }
  syncFolderOf(path);
  return report;
}

}  // namespace zc
