// Digests for the program: CRC32 from ISA-L (zlib's CRC32, the same value, at several times
// zlib's speed where the processor multiplies without carries), SHA-1 and SHA-256 from nettle.
#include <isa-l/crc.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "platform/dos.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

namespace {

// ISA-L's AVX-512 CRC returns with the upper halves of the vector registers still in use, and
// until they are cleared every SSE instruction after it pays for the transition (the plain
// AccurateRip loop after it ran four times slower). Clearing them costs a cycle.
[[gnu::target("avx")]] void ClearUpperHalves() { _mm256_zeroupper(); }
bool HasAvx() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx");
}
const bool gHasAvx = HasAvx();

}  // namespace
#endif

std::uint32_t DosCrc32(std::uint32_t crc, const void* data, ULONG length) {
  if (length == 0) return crc;
  // Inverted before and after, as zlib's crc32, so that values chain across calls alike.
  crc = ::crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), length);
#if defined(__x86_64__) && defined(__GNUC__)
  if (gHasAvx) ClearUpperHalves();
#endif
  return crc;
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
