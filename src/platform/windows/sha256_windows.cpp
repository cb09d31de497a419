#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h, which it builds on:
#include <bcrypt.h>

#include <limits>
#include <new>

#include "platform/sha256.hpp"

namespace tesmari::platform {

namespace {

// CNG's SHA-256 provider, opened once for the whole process and never closed (a provider
// handle may serve any number of hash objects, on any thread); null when it cannot be
// opened.
BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      return BCRYPT_ALG_HANDLE{nullptr};
    return handle;
  }();
  return provider;
}

}  // namespace

// A hash object of CNG's SHA-256 provider.
struct Sha256::Context {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~Context() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

// Like the POSIX form, a digest fails only when the system cannot allocate.
Sha256::Sha256() : context_(std::make_unique<Context>()) {
  const BCRYPT_ALG_HANDLE provider = sha256_provider();
  if (provider == nullptr ||
      !BCRYPT_SUCCESS(BCryptCreateHash(provider, &context_->hash, nullptr, 0, nullptr, 0, 0))) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  constexpr std::size_t kLargestPiece = std::numeric_limits<ULONG>::max();
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kLargestPiece);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data()));
    if (!BCRYPT_SUCCESS(
            BCryptHashData(context_->hash, data, static_cast<ULONG>(piece.size()), 0))) {
      throw std::bad_alloc();
    }
    bytes.remove_prefix(piece.size());
  }
}

std::array<unsigned char, 32> Sha256::finish() {
  std::array<unsigned char, 32> digest{};
  if (!BCRYPT_SUCCESS(
          BCryptFinishHash(context_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace tesmari::platform
