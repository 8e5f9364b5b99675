/*
 * Checks the base64 pair with known vectors, round trips over binary data and malformed text.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zc {
namespace {

// RFC 4648, section 10.
TEST(Base64, StandardVectorsBothWays) {
  // The last plain text is split in two literals because a hex escape runs on through hex digits
  // and would swallow the 'c'.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"source:h\xC3\xA1"
       "ckme",
       "c245gkLdCvsYhZOteCK="},  // Basic credentials, UTF-8 password
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded) << plain;
    EXPECT_EQ(base64Decode(encoded), plain) << encoded;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // The lengths 0, 37, 74 up to 222 leave remainders 0, 1 and 2 when divided by three, so each
  // padding form occurs.
  for (size_t len = 0; len <= all.size(); len += 37) {
    const std::string part = all.substr(256 - len);
    const std::string text = base64Encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64Decode(text), part) << len;
  }
  // Reaches the last two alphabet characters, values 62 and 63.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, RejectsMalformedText) {
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zm9v!", "Zm9v\n", "Zg==Zg==", "Z===", "====", "Zg=a",
                          "Z=g=", "Zm9 v", "Zm9-", "Zm9_"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace zc
