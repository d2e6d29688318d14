// One iSCSI connection of a small target for the tests (RFC 7143): login with its text
// negotiation, SCSI commands with their Data-In and solicited Data-Out, status with sense data,
// NOP, task management answered, logout. One session, one connection, one logical unit behind
// an executor; no digests, no error recovery beyond level 0. Bytes in, bytes out: the socket is
// the caller's, so the parser can be fuzzed. Every length a PDU claims is checked against bounds
// before anything is read or allocated; a PDU out of them ends the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace iscsi {

// What a SCSI command came to: its status byte, sense data for CHECK CONDITION, and the bytes of
// data it filled (a read) in the buffer it was given.
struct Status {
  std::uint8_t status = 0;
  std::vector<std::uint8_t> sense;
  std::size_t length = 0;
};

// Runs one command on logical unit `lun`: the CDB and a buffer of the expected transfer length,
// holding the initiator's data for a write.
using Executor = std::function<Status(std::uint64_t lun, const std::uint8_t* cdb, std::size_t cdbLen,
                                      std::uint8_t* buf, std::size_t bufLen)>;

inline constexpr std::size_t kBhsBytes = 48;
inline constexpr std::uint32_t kMaxRecvData = 262144;    // what we declare we take in one PDU
inline constexpr std::uint32_t kMaxTransfer = 8u << 20;  // the largest transfer of one command
inline constexpr std::size_t kMaxText = 65536;           // login or text keys of one exchange
inline constexpr std::size_t kMaxQueued = 64;            // commands waiting behind a write

class Session {
 public:
  Session(std::string targetName, std::string portal, Executor execute);

  // Takes what the initiator sent and appends the answers to `out`; false when the connection
  // is to be closed (logout done, or a PDU the protocol does not allow).
  bool Feed(const std::uint8_t* data, std::size_t n, std::string* out);
  bool FullFeature() const { return phase_ == Phase::kFullFeature; }
  const std::string& Why() const { return why_; }  // why the connection ended
  std::uint64_t Commands() const { return commands_; }

 private:
  enum class Phase { kLogin, kFullFeature, kEnded };
  struct Pdu {
    std::uint8_t bhs[kBhsBytes];
    std::vector<std::uint8_t> data;
  };
  struct Write {
    std::uint32_t itt = 0, ttt = 0, expected = 0, received = 0, solicitedEnd = 0, r2tsn = 0;
    std::uint64_t lun = 0;
    std::vector<std::uint8_t> cdb, data;
  };

  bool Handle(const Pdu& p, std::string* out);
  bool Login(const Pdu& p, std::string* out);
  bool Text(const Pdu& p, std::string* out);
  bool Command(const Pdu& p, std::string* out);
  bool DataOut(const Pdu& p, std::string* out);
  void Run(std::uint32_t itt, std::uint64_t lun, const std::vector<std::uint8_t>& cdb, bool write,
           std::vector<std::uint8_t>* buf, std::string* out);
  void SendR2t(std::string* out);
  void Respond(std::uint32_t itt, const Status& s, std::uint32_t expected, std::string* out);
  void Emit(std::uint8_t* bhs, const std::uint8_t* data, std::size_t n, std::string* out) const;
  void Sequence(std::uint8_t* bhs);  // StatSN, ExpCmdSN and MaxCmdSN of a status-bearing PDU
  void Advance(const Pdu& p);        // ExpCmdSN past a non-immediate command
  bool Fail(const std::string& why);

  const std::string target_, portal_;
  const Executor execute_;
  Phase phase_ = Phase::kLogin;
  bool discovery_ = false, portalGroupSent_ = false, declared_ = false;
  std::string why_;
  std::vector<std::uint8_t> in_;
  std::string loginText_;  // keys of a login or text request continued over several PDUs
  std::uint32_t statSn_ = 1, expCmdSn_ = 0;
  // What was negotiated.
  std::uint32_t peerMaxRecv_ = 8192, maxBurst_ = 262144, firstBurst_ = 65536;
  bool pending_ = false;
  Write write_;
  std::uint32_t nextTtt_ = 1;
  std::deque<Pdu> queued_;
  std::uint64_t commands_ = 0;
};

}  // namespace iscsi
