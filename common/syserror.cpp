/*
 * Turns an errno value into display text. systemErrorText asks spanishWords first: a known error
 * gives Spanish words followed by the C library's text, and a null answer leaves the library's
 * text alone.
 */
#include "common/syserror.h"

#include <cerrno>
#include <cstring>
#include <type_traits>

namespace zc {

namespace {

// Returning a std::string copies the text before buf goes out of scope.
std::string libcText(int err) {
  char buf[256] = {};
  // GNU strerror_r returns the text (maybe not in buf); XSI fills buf.
  const auto r = strerror_r(err, buf, sizeof buf);
  // r is declared const, so decltype gives char* const; comparing with plain char* would not match
  // the GNU form.
  if constexpr (std::is_same_v<decltype(r), char* const>) {
    return r;
  } else {
    return r == 0 ? buf : "error " + std::to_string(err);
  }
}

// What a presenter meets on air and on disk.
const char* spanishWords(int err) {
  switch (err) {
    case EPIPE: return "la conexión se cortó";
    case ECONNRESET: return "el servidor cortó la conexión";
    case ECONNABORTED: return "la conexión se interrumpió";
    case ECONNREFUSED: return "el servidor rechazó la conexión";
    case ETIMEDOUT: return "se agotó el tiempo de espera";
    case EHOSTUNREACH: return "no se llega al servidor";
    case ENETUNREACH: return "no hay red";
    case ENETDOWN: return "la red está caída";
    case ENOSPC: return "el disco está lleno";
    case EDQUOT: return "se acabó la cuota de disco";
    case EROFS: return "el disco es de solo lectura";
    case EIO: return "error de lectura o escritura en el disco";
    // EACCES and EPERM read the same in Spanish; the bracketed library text still tells them
    // apart.
    case EACCES:
    case EPERM: return "permiso denegado";
    case ENOENT: return "no existe";
    case EISDIR: return "es una carpeta";
    case ENOTDIR: return "una parte de la ruta no es una carpeta";
    case EMFILE:
    case ENFILE: return "demasiados archivos abiertos";
    default: return nullptr;
  }
}

}  // namespace

std::string systemErrorText(int err) {
  const char* words = spanishWords(err);
  if (!words) return libcText(err);
  return std::string(words) + " [" + libcText(err) + "]";
}

}  // namespace zc
