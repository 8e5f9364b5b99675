#pragma once

// Standard base64 (RFC 4648, the '+' '/' alphabet, '=' padding): the stored
// form of the protected password and the credentials of the source handshake.

#include <optional>
#include <string>
#include <string_view>

namespace zc {

// Encodes any bytes; the result is padded to a multiple of four characters.
std::string base64Encode(std::string_view bytes);

// Decodes padded standard base64. Strict: a character outside the alphabet
// (line breaks included), missing or misplaced padding, or a length that is
// not a multiple of four gives nullopt. Non-zero bits under the padding are
// accepted, as most encoders' decoders do.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zc
