#include "settings/secret.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "settings/files.h"
#include "common/base64.h"
#include "common/syserror.h"

namespace zc {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// The key while it is in use; wiped when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};

  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }

  std::string_view view() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

enum class KeyState { Ok, Missing, Invalid, Unreadable, NotAFile, Exposed };

// Reads the key at `path`. Only a regular file of our own counts: O_NONBLOCK
// keeps a FIFO put at that name from hanging every save, O_NOFOLLOW refuses a
// link (the key never leaves this folder), and a key that others may read is
// narrowed to 0600 before it is used (Exposed when that fails).
KeyState readKey(const std::string& path, Key& key, int& err) {
  err = 0;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    err = errno;
    if (err == ENOENT) return KeyState::Missing;
    return err == ELOOP ? KeyState::NotAFile : KeyState::Unreadable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    ::close(fd);
    return KeyState::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return KeyState::NotAFile;
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    err = errno;
    ::close(fd);
    return KeyState::Exposed;
  }
  // One byte more than a key, to tell a longer file apart.
  std::array<unsigned char, kKeySize + 1> buf{};
  size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  ::close(fd);
  KeyState state = KeyState::Invalid;
  if (err != 0) {
    state = KeyState::Unreadable;
  } else if (got == kKeySize) {
    std::memcpy(key.bytes.data(), buf.data(), kKeySize);
    state = KeyState::Ok;
  }
  OPENSSL_cleanse(buf.data(), buf.size());
  return state;
}

// The key's folder, when it exists, is narrowed to 0700: in a folder others
// may write to, the key could be swapped for one of theirs. A missing folder
// is fine (it is created 0700 with the key).
Result<void> guardKeyFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    // Missing, or a file in its way: creating the key reports that.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Fail("no se pudo abrir la carpeta " + folder + " (" + systemErrorText(errno) + ")");
  }
  struct stat st {};
  int err = ::fstat(fd, &st) == 0 ? 0 : errno;
  if (err == 0 && (st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) err = errno;
  ::close(fd);
  if (err != 0) {
    return Fail("la carpeta " + folder + " está abierta a otros usuarios y no se pudo cerrar (" +
                systemErrorText(err) + ")");
  }
  return {};
}

// Creates a new random key under `path`. Returns false, with nothing
// written, when another process created one first: the caller reads theirs.
Result<bool> createKey(const std::string& path, Key& key) {
  const std::string folder = folderOf(path);
  if (const int err = makeDirs(folder, 0700); err != 0) {
    return Fail("no se pudo crear la carpeta " + folder + " (" + systemErrorText(err) + ")");
  }
  if (RAND_bytes(key.bytes.data(), static_cast<int>(kKeySize)) != 1) {
    return Fail("no se pudo generar una clave al azar");
  }
  auto temp = writeTempBeside(path, key.view());
  if (!temp) return temp.error();
  // link() publishes the finished key under its name in one step and, unlike
  // rename(), fails instead of replacing a key that appeared meanwhile (which
  // would make every password sealed with that key unreadable).
  int err = ::link(temp->c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp->c_str());
  if (err == EEXIST) return false;
  if (err != 0) {
    // File systems without hard links: create the name exclusively instead.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) return false;
      return Fail("no se pudo crear la clave " + path + " (" + systemErrorText(errno) + ")");
    }
    err = writeAllAndSync(fd, key.view());
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
      ::unlink(path.c_str());
      return Fail("no se pudo crear la clave " + path + " (" + systemErrorText(err) + ")");
    }
  }
  // The key must be on disk before a settings file that needs it.
  syncFolderOf(path);
  return true;
}

Result<void> loadOrCreateKey(Key& key) {
  const std::string path = secretKeyPath();
  if (path.empty()) return Fail("no se sabe dónde guardar la clave de la contraseña");
  if (auto guarded = guardKeyFolder(folderOf(path)); !guarded) return guarded;
  // Two rounds: when another process wins the race to create the key, read theirs.
  for (int round = 0; round < 2; ++round) {
    int err = 0;
    switch (readKey(path, key, err)) {
      case KeyState::Ok: return {};
      case KeyState::Invalid: return Fail("la clave " + path + " no es válida");
      case KeyState::Unreadable:
        return Fail("no se pudo leer la clave " + path + " (" + systemErrorText(err) + ")");
      case KeyState::NotAFile: return Fail("la clave " + path + " no es un archivo normal");
      case KeyState::Exposed:
        return Fail("la clave " + path + " la pueden leer otros usuarios y no se pudo proteger (" +
                    systemErrorText(err) + ")");
      case KeyState::Missing: break;
    }
    auto created = createKey(path, key);
    if (!created) return created.error();
    if (created.value()) return {};
  }
  return Fail("no se pudo leer la clave " + path);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytesOf(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytesOf(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

std::string secretKeyPath() {
  const std::string data = xdgFolder("XDG_DATA_HOME", ".local/share");
  if (data.empty()) return {};
  return data + "/Zorzalcast/clave-config";
}

Result<std::string> protectPassword(std::string_view password) {
  if (password.empty()) return std::string();
  Key key;
  if (auto loaded = loadOrCreateKey(key); !loaded) {
    return Fail("no se pudo proteger la contraseña: " + loaded.error().text);
  }
  // nonce ‖ ciphertext ‖ tag; GCM's ciphertext is as long as the text.
  std::string sealed(kNonceSize + password.size() + kTagSize, '\0');
  unsigned char* nonce = bytesOf(sealed);
  unsigned char* body = nonce + kNonceSize;
  unsigned char* tag = body + password.size();
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int aadLen = 0;
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx && RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &aadLen, bytesOf(kProtectedPrefix),
                        static_cast<int>(kProtectedPrefix.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), body, &len, bytesOf(password), static_cast<int>(password.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), body + len, &tail) == 1 &&
      static_cast<size_t>(len + tail) == password.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  if (!ok) return Fail("no se pudo proteger la contraseña: falló el cifrado");
  return std::string(kProtectedPrefix) + base64Encode(sealed);
}

std::string revealPassword(std::string_view stored) {
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  const auto sealed = base64Decode(stored.substr(kProtectedPrefix.size()));
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return {};
  const std::string path = secretKeyPath();
  if (path.empty() || !guardKeyFolder(folderOf(path))) return {};
  Key key;
  int err = 0;
  if (readKey(path, key, err) != KeyState::Ok) return {};

  const std::string_view all = *sealed;
  const std::string_view nonce = all.substr(0, kNonceSize);
  const std::string_view body = all.substr(kNonceSize, all.size() - kNonceSize - kTagSize);
  std::string tag(all.substr(all.size() - kTagSize));
  std::string plain(body.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int aadLen = 0;
  int len = 0;
  int tail = 0;
  const bool ok =
      ctx &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), bytesOf(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &aadLen, bytesOf(kProtectedPrefix),
                        static_cast<int>(kProtectedPrefix.size())) == 1 &&
      (body.empty() || EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, bytesOf(body),
                                         static_cast<int>(body.size())) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
      // Final checks the tag: another key or an altered text fails here.
      EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + len, &tail) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return {};
  }
  return plain;
}

}  // namespace zc
