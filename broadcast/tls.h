#pragma once

// The presenter's sentences for a TLS connection that could not be made.
// TcpConn::StartTls (socket.h) gives them; they are here so that each can be
// told from the others and checked on its own.

#include <string>

namespace zc {

// A plain port answered a ClientHello with plain text, or not at all.
inline constexpr const char* kNoTlsText = "El servidor no habla TLS en ese puerto";
inline constexpr const char* kNoTlsHint = ": quita el cifrado o usa el puerto cifrado (<ssl>) del servidor";

// The sentence for a certificate OpenSSL refused: `verifyResult` is its
// X509_V_ERR_* code, `names` what the certificate is for ("radio.example,
// 203.0.113.5"; only the sentence for another name shows it).
std::string certificateProblem(long verifyResult, const std::string& names);

// The authority file of the output could not be used.
std::string unreadableAuthority(const std::string& path);

}  // namespace zc
