/*
 * Locates the user's folders and gets file contents onto the disk in steps a caller can build a
 * safe replacement from. writeTempBeside leaves complete, synced data under a temporary name in
 * the target's own folder; the caller then publishes it under the final name and calls
 * syncFolderOf, so that the new name lasts too. Low-level failures travel back as errno values,
 * which writeTempBeside turns into text.
 */
#include "settings/files.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/fd.h"
#include "common/syserror.h"

namespace zc {

namespace {

std::string homeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  // No usable $HOME (a service, a stripped environment): the account's entry.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string xdgFolder(const char* var, std::string_view underHome) {
  const char* value = std::getenv(var);
  if (value != nullptr && value[0] == '/') return value;
  std::string home = homeFolder();
  if (home.empty()) return {};
  if (home.back() != '/') home += '/';
  home += underHome;
  return home;
}

int makeDirs(const std::string& dir, mode_t mode) {
  if (dir.empty()) return 0;
  // Walk down from the root: each missing component is created in turn.
  for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    const std::string part = dir.substr(0, pos);
    // For "/a/b/" the parts are "/a", "/a/b" and "/a/b/"; the last is skipped because its folder
    // was just made. EEXIST also covers another process creating the folder first.
    if (!part.empty() && part.back() != '/' && ::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
      return errno;
    }
    if (pos == std::string::npos) break;
  }
  // mkdir reports EEXIST for a plain file too, so only this check proves that the path is a
  // folder.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/x" the cut below would give an empty string instead of the root.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int writeAllAndSync(int fd, std::string_view data) {
  if (const int err = writeAll(fd, data.data(), data.size()); err != 0) return err;
  return ::fsync(fd) == 0 ? 0 : errno;
}

Result<std::string> writeTempBeside(const std::string& path, std::string_view data) {
  const std::string folder = folderOf(path);
  const size_t slash = path.rfind('/');
  // "/a/b.json" gives "/a/.b.json-XXXXXX"; mkostemp replaces the X's in place, so `name` ends up
  // holding the real name.
  std::string name = folder + "/." + path.substr(slash == std::string::npos ? 0 : slash + 1) + "-XXXXXX";
  // mkostemp creates the file with mode 0600, which is what the settings and
  // the key need; the umask can only narrow it.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Fail("no se pudo escribir en la carpeta " + folder + " (" + systemErrorText(errno) + ")");
  int err = writeAllAndSync(fd, data);
  // A failed close counts as a failed write, but an earlier error is kept because it is the cause.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(name.c_str());
    return Fail("no se pudo escribir " + path + " (" + systemErrorText(err) + ")");
  }
  return name;
}

void syncFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace zc
