#include "settings/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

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

}  // namespace

std::string configPath() {
  std::string folder = xdgFolder("XDG_CONFIG_HOME", ".config");
  if (folder.empty()) folder = ".";
  return folder + "/Zorzalcast/config.json";
}

Config LoadConfig() {
  const auto text = readWholeFile(configPath());
  if (!text) return Config{};
  Config config = decodeConfig(*text);
  std::string stored = std::move(config.Server.Password);
  config.Server.Password = revealPassword(stored);
  // A sealed password always holds at least one character: an empty result
  // means it could not be opened here. Keep it as it came.
  if (config.Server.Password.empty() && stored.starts_with(kProtectedPrefix)) {
    config.SealedPassword = std::move(stored);
  }
  return config;
}

Result<SaveReport> SaveConfig(const Config& config) {
  Config stored = config;
  SaveReport report;
  // Nothing typed: the sealed text we could not open goes back as it was.
  stored.Server.Password = config.SealedPassword;
  if (!config.Server.Password.empty()) {
    // Without a key the password stays out of the file (never in clear), and
    // the playlist, volumes and devices are saved all the same.
    if (auto sealed = protectPassword(config.Server.Password)) {
      stored.Server.Password = std::move(sealed.value());
    } else {
      report.Warning = "La configuración se guardó sin la contraseña del servidor; " + sealed.error().text + ".";
    }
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
