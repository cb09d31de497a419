#pragma once
// SHA-256 digests (OpenSSL EVP), fed piece by piece.

#include <memory>
#include <string>
#include <string_view>

namespace tesmari::util {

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
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace tesmari::util
