// The test key set: the key folder built into test programs (good keys and
// deliberately broken key files) and the private halves of its usable
// P-256 keys, made when the tests are built and never stored in the source.
#pragma once

#include <string>
#include <string_view>

namespace testkeys {

// The key id that signs generated packages unless told otherwise.
inline constexpr std::string_view kSigner = "vjk-kr4-test-1";

// The PEM private key of a test key id; "" when the set has none for it.
std::string_view PrivateKeyPem(std::string_view kid);

}  // namespace testkeys
