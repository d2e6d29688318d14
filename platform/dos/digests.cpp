// Digests for the program: CRC32 from zlib, SHA-1 and SHA-256 from nettle.
#include <nettle/sha1.h>
#include <nettle/sha2.h>
#include <zlib.h>

#include "platform/dos.h"

std::uint32_t DosCrc32(std::uint32_t crc, const void* data, ULONG length) {
  if (length == 0) return crc;
  return static_cast<std::uint32_t>(::crc32(crc, static_cast<const Bytef*>(data), length));
}

void DosSha1(const void* data, ULONG length, std::uint8_t (&digest)[20]) {
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, length, static_cast<const std::uint8_t*>(data));
  sha1_digest(&context, sizeof digest, digest);
}

void DosSha256(const void* data, ULONG length, std::uint8_t (&digest)[32]) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, length, static_cast<const std::uint8_t*>(data));
  sha256_digest(&context, sizeof digest, digest);
}
