#pragma once
// SHA-256 digests, fed piece by piece. POSIX: OpenSSL's EVP. Windows: the system's
// cryptography API (CNG).

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace tesmari::platform {

// One digest in progress. Not safe for concurrent use.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far as 64 lower-case hexadecimal digits. Ends the
  // digest: call it once, and `update` no more after it.
  std::string hex_digest();

 private:
  // The 32 bytes of the digest; ends it.
  std::array<unsigned char, 32> finish();

  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tesmari::platform
