// Fuzzes the software drive's iSCSI target: any byte stream from an initiator, cut anywhere,
// optionally after a login that reached the full feature phase. Every answer must be whole PDUs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/kernel/iscsi_session.h"

namespace {

void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// A login request of one PDU from the security stage straight to the full feature phase.
std::string Login() {
  const std::string keys = std::string("InitiatorName=iqn.fuzz") + '\0' + "TargetName=iqn.fuzz:t" + '\0' +
                           "SessionType=Normal" + '\0' + "AuthMethod=None" + '\0' +
                           "MaxRecvDataSegmentLength=4096" + '\0' + "MaxBurstLength=8192" + '\0';
  std::uint8_t bhs[48] = {0x43, 0x83};
  bhs[5] = std::uint8_t(keys.size() >> 16);
  bhs[6] = std::uint8_t(keys.size() >> 8);
  bhs[7] = std::uint8_t(keys.size());
  Put32(bhs + 24, 1);
  std::string pdu(reinterpret_cast<const char*>(bhs), 48);
  pdu += keys;
  pdu.append((4 - keys.size() % 4) % 4, '\0');
  return pdu;
}

// Walks the answers: every PDU whole, its data segment padded.
void CheckWhole(const std::string& out) {
  std::size_t at = 0;
  while (at < out.size()) {
    if (out.size() - at < 48) std::abort();
    const auto* b = reinterpret_cast<const std::uint8_t*>(out.data() + at);
    const std::size_t n = std::size_t(b[5]) << 16 | std::size_t(b[6]) << 8 | b[7];
    const std::size_t whole = 48 + std::size_t(b[4]) * 4 + ((n + 3) & ~std::size_t(3));
    if (out.size() - at < whole) std::abort();
    at += whole;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  iscsi::Session session(
      "iqn.fuzz:t", "127.0.0.1:3260",
      [](std::uint64_t, const std::uint8_t* cdb, std::size_t, std::uint8_t* buf, std::size_t len) {
        iscsi::Status s;
        if (cdb[0] & 1) {
          s.status = 0x02;
          s.sense.assign(18, 0x70);
        } else {
          s.length = std::min<std::size_t>(len, std::size_t(cdb[1]) * 512);
          if (s.length) std::memset(buf, cdb[2], s.length);
        }
        return s;
      });
  std::string out;
  const std::uint8_t mode = data[0], step = std::uint8_t(data[1] | 1);
  data += 2;
  size -= 2;
  if (mode & 1) {
    const std::string login = Login();
    if (!session.Feed(reinterpret_cast<const std::uint8_t*>(login.data()), login.size(), &out)) std::abort();
    if (!session.FullFeature()) std::abort();
  }
  // The stream in pieces of a size the input chooses, as TCP may cut it.
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(size - at, (mode & 2) ? step : size);
    const bool open = session.Feed(data + at, n, &out);
    at += n;
    if (!open) break;
  }
  CheckWhole(out);
  return 0;
}
