// The iSCSI connection: PDUs framed from the byte stream, then answered by opcode.
#include "iscsi_session.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace iscsi {
namespace {

// Opcodes, initiator to target and back.
enum : std::uint8_t {
  kNopOut = 0x00,
  kScsiCommand = 0x01,
  kTaskRequest = 0x02,
  kLoginRequest = 0x03,
  kTextRequest = 0x04,
  kDataOut = 0x05,
  kLogoutRequest = 0x06,
  // The target's opcodes, from here on, have bit 0x20 set; the initiator's above do not.
  kNopIn = 0x20,
  kScsiResponse = 0x21,
  kTaskResponse = 0x22,
  kLoginResponse = 0x23,
  kTextResponse = 0x24,
  kDataIn = 0x25,
  kLogoutResponse = 0x26,
  kR2t = 0x31,
  kReject = 0x3F,
};

// The two flags live in different header bytes: kImmediate beside the opcode in byte 0, kFinal in
// byte 1.
constexpr std::uint8_t kFinal = 0x80, kImmediate = 0x40;
constexpr std::uint32_t kNoTag = 0xFFFFFFFF;

std::uint32_t Get32(const std::uint8_t* p) {
  // Numbers on the wire are big-endian. The bytes are widened before the shift, as a plain uint8_t
  // would become a signed int and a first byte of 0x80 or more would reach its sign bit.
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t Get24(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}
std::uint64_t Get64(const std::uint8_t* p) { return std::uint64_t(Get32(p)) << 32 | Get32(p + 4); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
void Put24(std::uint8_t* p, std::uint32_t v) {
  // The top byte of v is dropped, so a value must stay below 2^24 to survive.
  p[0] = std::uint8_t(v >> 16);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v);
}

// The keys of a text or login data segment, in order; false when it is not key=value pairs.
bool ParseKeys(const std::string& text, std::vector<std::pair<std::string, std::string>>* keys) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\0', at);
    // The last pair may lack its closing zero byte; it then runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    const std::string pair = text.substr(at, end - at);
    at = end + 1;
    // Stray zero bytes, such as padding after the last pair, make empty pairs and are no error.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // A key has 1 to 63 characters and a segment at most 256 pairs, which bounds the work one text
    // can cause. Pairs read before a bad one stay in *keys.
    if (eq == std::string::npos || eq == 0 || eq > 63 || keys->size() >= 256) return false;
    // Split at the first '=', so a value may itself contain one.
    keys->emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
  }
  return true;
}

// Compares whole list items: in "CHAP,None" the second item, from position 5 with length 4,
// matches "None", while "NoneSuch" would not.
bool Offers(const std::string& list, const std::string& value) {
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    if (list.compare(at, end - at, value) == 0) return true;
    at = end + 1;
  }
  return false;
}

// A number of a numerical key, bounded; false when it is none.
bool Number(const std::string& text, std::uint32_t* out) {
  // Ten digits are enough for 4294967295, and the limit keeps the 64-bit sum from overflowing.
  // "9999999999" gets through here and is refused by the range test below. *out is left alone on
  // failure.
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + std::uint64_t(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *out = std::uint32_t(v);
  return true;
}

void AddKey(std::string* text, const std::string& key, const std::string& value) {
  *text += key;
  *text += '=';
  *text += value;
  *text += '\0';
}

}  // namespace

Session::Session(std::string targetName, std::string portal, Executor execute)
    : target_(std::move(targetName)), portal_(std::move(portal)), execute_(std::move(execute)) {}

// Keeps the first reason and returns false, so a handler can end the session with "return
// Fail(...)". Nothing leads back out of kEnded.
bool Session::Fail(const std::string& why) {
  if (why_.empty()) why_ = why;
  phase_ = Phase::kEnded;
  return false;
}

// The stream may be cut anywhere: in_ keeps an incomplete PDU until a later call completes it. On
// false the session is over, but *out may still hold a last answer to send, such as a login
// refusal or the logout response.
bool Session::Feed(const std::uint8_t* data, std::size_t n, std::string* out) {
  if (phase_ == Phase::kEnded) return false;
  in_.insert(in_.end(), data, data + n);
  std::size_t at = 0;
  bool ok = true;
  while (ok && in_.size() - at >= kBhsBytes) {
    const std::uint8_t* bhs = in_.data() + at;
    // Byte 4 counts additional header in words of four bytes; the three bytes after it give the
    // data length without padding.
    const std::size_t ahs = std::size_t(bhs[4]) * 4;
    const std::uint32_t length = Get24(bhs + 5);
    // Bounds first: nothing a PDU claims is taken before it is known to fit.
    if (length > kMaxRecvData) {
      ok = Fail("a data segment of " + std::to_string(length) + " bytes");
      break;
    }
    // Data is padded to a multiple of four on the wire: a length of 5 takes up 8 bytes, of which
    // p.data gets 5.
    const std::size_t whole = kBhsBytes + ahs + ((std::size_t(length) + 3) & ~std::size_t(3));
    if (in_.size() - at < whole) break;
    Pdu p;
    // Additional header bytes are stepped over, but byte 4 stays in the copied header, which is
    // how Command notices them.
    std::memcpy(p.bhs, bhs, kBhsBytes);
    p.data.assign(bhs + kBhsBytes + ahs, bhs + kBhsBytes + ahs + length);
    at += whole;
    ok = Handle(p, out);
  }
  // Handled PDUs are removed in one go after the loop; erasing inside it would invalidate the
  // offsets in use.
  in_.erase(in_.begin(), in_.begin() + long(at));
  return ok && phase_ != Phase::kEnded;
}

// Expects a zeroed header apart from the fields the caller set, and fills in the data length. The
// padding for 5 bytes is (4 - 1) % 4 = 3, for 8 bytes (4 - 0) % 4 = 0.
void Session::Emit(std::uint8_t* bhs, const std::uint8_t* data, std::size_t n, std::string* out) const {
  Put24(bhs + 5, std::uint32_t(n));
  out->append(reinterpret_cast<const char*>(bhs), kBhsBytes);
  if (n) out->append(reinterpret_cast<const char*>(data), n);
  out->append((4 - n % 4) % 4, '\0');
}

// Uses up one status number, so it belongs to PDUs that carry a status. It must follow Advance, or
// the answer would report the old window. With expCmdSn_ at 10 the initiator may send 10 to 41, 32
// commands.
void Session::Sequence(std::uint8_t* bhs) {
  Put32(bhs + 24, statSn_++);
  Put32(bhs + 28, expCmdSn_);
  Put32(bhs + 32, expCmdSn_ + 31);
}

// Immediate PDUs do not use up a command number. The signed difference survives the wrap: with
// 0xFFFFFFFF expected, number 0 is 1 ahead and moves expCmdSn_ to 1.
void Session::Advance(const Pdu& p) {
  if (p.bhs[0] & kImmediate) return;
  const std::uint32_t cmdSn = Get32(p.bhs + 24);
  // Serial arithmetic: a command at or past the expected one moves the window on.
  if (std::int32_t(cmdSn - expCmdSn_) >= 0) expCmdSn_ = cmdSn + 1;
}

bool Session::Handle(const Pdu& p, std::string* out) {
  // The mask takes off the immediate flag that shares the byte.
  const std::uint8_t op = p.bhs[0] & 0x3F;
  if (phase_ == Phase::kLogin) {
    if (op != kLoginRequest) return Fail("a PDU other than login before the login was done");
    return Login(p, out);
  }
  // SCSI commands wait while a write collects its data, so that they run in the order they came.
  // Other PDUs are still answered at once. DataOut later passes the held ones straight to Command,
  // not through here, and their Advance happens then.
  if ((pending_ || !queued_.empty()) && op == kScsiCommand) {
    if (queued_.size() >= kMaxQueued) return Fail("too many commands behind a write");
    queued_.push_back(p);
    return true;
  }
  switch (op) {
    case kLoginRequest:
      return Fail("a login in the full feature phase");
    case kTextRequest:
      return Text(p, out);
    case kScsiCommand:
      if (discovery_) return Fail("a command in a discovery session");
      return Command(p, out);
    case kDataOut:
      return DataOut(p, out);
    case kNopOut: {
      Advance(p);
      const std::uint32_t itt = Get32(p.bhs + 16);
      if (itt == kNoTag) return true;  // the answer to a ping of ours; we send none
      std::uint8_t r[kBhsBytes] = {kNopIn, kFinal};
      // Bytes 8 to 15, the LUN, go back as they came. The ping's data is echoed too, cut to what
      // the initiator accepts in one PDU.
      std::memcpy(r + 8, p.bhs + 8, 8);
      Put32(r + 16, itt);
      Put32(r + 20, kNoTag);
      Sequence(r);
      Emit(r, p.data.data(), std::min<std::size_t>(p.data.size(), peerMaxRecv_), out);
      return true;
    }
    case kTaskRequest: {
      Advance(p);
      // Every task is done by the time its answer went out: nothing is left to abort or reset.
      const unsigned function = p.bhs[1] & 0x7F;
      std::uint8_t r[kBhsBytes] = {kTaskResponse, kFinal};
      r[2] = function == 1 ? 0x01 : 0x00;  // ABORT TASK: no such task; the others: done
      std::memcpy(r + 16, p.bhs + 16, 4);
      Sequence(r);
      Emit(r, nullptr, 0, out);
      return true;
    }
    case kLogoutRequest: {
      Advance(p);
      std::uint8_t r[kBhsBytes] = {kLogoutResponse, kFinal};
      std::memcpy(r + 16, p.bhs + 16, 4);
      Sequence(r);
      Emit(r, nullptr, 0, out);
      // The response is already in *out, so the caller can send it although Feed now returns
      // false.
      phase_ = Phase::kEnded;
      why_ = "logout";
      return false;
    }
    default: {
      // Rejected, with the header it came with.
      std::uint8_t r[kBhsBytes] = {kReject, kFinal, 0x04};  // command not supported
      Put32(r + 16, kNoTag);
      Sequence(r);
      // The offending header travels back as the data segment, and the session goes on.
      Emit(r, p.bhs, kBhsBytes, out);
      return true;
    }
  }
}

bool Session::Login(const Pdu& p, std::string* out) {
  const std::uint8_t flags = p.bhs[1];
  const bool transit = flags & 0x80, more = flags & 0x40;
  // Flags of 0x87 read as: transit set, no more text, current stage 1 (operational), next stage 3
  // (full feature).
  const unsigned csg = (flags >> 2) & 3, nsg = flags & 3;
  const std::uint32_t cmdSn = Get32(p.bhs + 24);
  // Taken over without adding one: login does not use up a command number, so the first command
  // afterwards carries this same number.
  expCmdSn_ = cmdSn;
  std::uint8_t r[kBhsBytes] = {kLoginResponse};
  std::memcpy(r + 8, p.bhs + 8, 6);  // ISID
  std::memcpy(r + 16, p.bhs + 16, 4);
  r[2] = r[3] = 0;  // version 0
  // Answers with a status class and detail, with the transit bit clear, and ends the session.
  // Class 2 puts the error on the initiator's side, class 3 on the target's.
  auto refuse = [&](std::uint8_t cls, std::uint8_t detail, const std::string& why) {
    r[1] = std::uint8_t(csg << 2);
    Sequence(r);
    r[36] = cls;
    r[37] = detail;
    Emit(r, nullptr, 0, out);
    return Fail(why);
  };
  if (p.bhs[3] > 0) return refuse(0x02, 0x05, "an iSCSI version we do not speak");
  // Stage 2 does not exist, and a transition must go forward: from stage 1 a step to 0 or 1 is
  // refused, a step to 3 is fine.
  if (csg == 2 || (transit && (nsg == 2 || nsg <= csg)))
    return refuse(0x02, 0x00, "a login stage out of order");
  // Keys may be spread over several PDUs, and a pair may be cut between two. They are parsed once
  // the last has come, and the size limit holds for the sum.
  loginText_.append(p.data.begin(), p.data.end());
  if (loginText_.size() > kMaxText) return refuse(0x02, 0x00, "too many login keys");
  std::string answer;
  if (!more) {
    std::vector<std::pair<std::string, std::string>> keys;
    if (!ParseKeys(loginText_, &keys)) return refuse(0x02, 0x00, "login keys that are not key=value");
    loginText_.clear();
    for (const auto& [key, value] : keys) {
      std::uint32_t n = 0;
      if (key == "InitiatorName" || key == "InitiatorAlias" || key == "TargetAlias") {
        // declarative: nothing to answer
      } else if (key == "SessionType") {
        discovery_ = value == "Discovery";
        if (!discovery_ && value != "Normal") return refuse(0x02, 0x00, "session type " + value);
      } else if (key == "TargetName") {
        if (value != target_) return refuse(0x02, 0x03, "no target " + value);
      } else if (key == "AuthMethod") {
        if (!Offers(value, "None")) return refuse(0x02, 0x01, "an authentication we do not offer");
        AddKey(&answer, key, "None");
      } else if (key == "HeaderDigest" || key == "DataDigest") {
        if (!Offers(value, "None")) return refuse(0x02, 0x00, "digests only");
        AddKey(&answer, key, "None");
      } else if (key == "MaxRecvDataSegmentLength") {
        if (!Number(value, &n) || n < 512) return refuse(0x02, 0x00, "a bad MaxRecvDataSegmentLength");
        // The initiator's own limit, which needs no answer. Emit does not check it; those who
        // build long data segments do.
        peerMaxRecv_ = std::min<std::uint32_t>(n, 16u << 20);
      } else if (key == "MaxBurstLength" || key == "FirstBurstLength") {
        if (!Number(value, &n) || n < 512) return refuse(0x02, 0x00, "a bad " + key);
        std::uint32_t& ours = key == "MaxBurstLength" ? maxBurst_ : firstBurst_;
        // The smaller of both sides wins and is kept: if ours is 262144 and 65536 is offered,
        // 65536 is answered. maxBurst_ then shapes R2Ts and Data-In sequences.
        ours = std::min(ours, n);
        AddKey(&answer, key, std::to_string(ours));
      } else if (key == "InitialR2T" || key == "DataPDUInOrder" || key == "DataSequenceInOrder") {
        AddKey(&answer, key, "Yes");  // every write waits for its R2T, in order
      } else if (key == "ImmediateData" || key == "IFMarker" || key == "OFMarker") {
        // Command relies on this refusal and ends the session when a write brings data along.
        AddKey(&answer, key, "No");
      } else if (key == "ErrorRecoveryLevel" || key == "DefaultTime2Retain") {
        AddKey(&answer, key, "0");
      } else if (key == "MaxOutstandingR2T" || key == "MaxConnections") {
        AddKey(&answer, key, "1");
      } else if (key == "DefaultTime2Wait") {
        // At most an hour is agreed to: 5000 is answered with 3600. Text that is no number gets 2.
        AddKey(&answer, key, Number(value, &n) ? std::to_string(std::min<std::uint32_t>(n, 3600)) : "2");
      } else if (key == "IFMarkInt" || key == "OFMarkInt") {
        AddKey(&answer, key, "Irrelevant");
      } else {
        AddKey(&answer, key, "NotUnderstood");
      }
    }
  }
  if (!discovery_ && !portalGroupSent_) {
    AddKey(&answer, "TargetPortalGroupTag", "1");
    portalGroupSent_ = true;
  }
  // Our own receive limit, declared once and in the operational stage; Feed enforces the same
  // kMaxRecvData.
  if (csg == 1 && !declared_) {
    AddKey(&answer, "MaxRecvDataSegmentLength", std::to_string(kMaxRecvData));
    declared_ = true;
  }
  // A step to the next stage is not granted while more key text is still to come.
  const bool goes = transit && !more;
  r[1] = std::uint8_t((goes ? 0x80 : 0) | csg << 2 | (goes ? nsg : 0));
  if (goes && nsg == 3) {
    r[14] = 0;
    r[15] = 1;  // TSIH of the session
  }
  Sequence(r);
  if (answer.size() > peerMaxRecv_) return refuse(0x03, 0x00, "login answer too long");
  Emit(r, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), out);
  // From the next PDU on, Handle goes to its switch and a further login is an error.
  if (goes && nsg == 3) phase_ = Phase::kFullFeature;
  return true;
}

bool Session::Text(const Pdu& p, std::string* out) {
  Advance(p);
  const bool more = p.bhs[1] & 0x40;
  // Shares loginText_ with Login, which leaves it empty: the stage moves on only after a complete
  // text was parsed and cleared.
  loginText_.append(p.data.begin(), p.data.end());
  if (loginText_.size() > kMaxText) return Fail("too many text keys");
  std::string answer;
  if (!more) {
    std::vector<std::pair<std::string, std::string>> keys;
    if (!ParseKeys(loginText_, &keys)) return Fail("text keys that are not key=value");
    loginText_.clear();
    for (const auto& [key, value] : keys) {
      // An empty value means the target of this session, so it makes no sense in a discovery
      // session and gets no target there. The same goes for the name of another target.
      if (key == "SendTargets" && (value == "All" || value == target_ || (value.empty() && !discovery_))) {
        AddKey(&answer, "TargetName", target_);
        // The number after the comma is the portal group tag and must agree with the
        // TargetPortalGroupTag given in Login.
        AddKey(&answer, "TargetAddress", portal_ + ",1");
      } else if (key != "SendTargets") {
        AddKey(&answer, key, "NotUnderstood");
      }
    }
  }
  std::uint8_t r[kBhsBytes] = {kTextResponse, std::uint8_t(more ? 0x40 : kFinal)};
  std::memcpy(r + 8, p.bhs + 8, 8);
  std::memcpy(r + 16, p.bhs + 16, 4);
  Put32(r + 20, more ? 1 : kNoTag);
  Sequence(r);
  if (answer.size() > peerMaxRecv_) answer.resize(0);
  Emit(r, reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size(), out);
  return true;
}

bool Session::Command(const Pdu& p, std::string* out) {
  Advance(p);
  ++commands_;
  const std::uint8_t flags = p.bhs[1];
  const bool write = flags & 0x20;
  const std::uint32_t itt = Get32(p.bhs + 16), expected = Get32(p.bhs + 20);
  const std::uint64_t lun = Get64(p.bhs + 8);
  if (p.bhs[4] != 0) {
    // An extended CDB: no command of a CD drive needs one.
    Respond(itt, Status{0x02, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0}, 0}, expected,
            out);
    return true;
  }
  std::vector<std::uint8_t> cdb(p.bhs + 32, p.bhs + 48);
  // The length is the initiator's claim, up to 4 GiB in 32 bits, so it is checked before a buffer
  // of that size is allocated.
  if (expected > kMaxTransfer) {
    Respond(itt, Status{0x02, {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0, 0, 0, 0, 0}, 0}, expected,
            out);
    return true;
  }
  // A write of no bytes needs no R2T and runs at once below, with an empty buffer.
  if (write && expected > 0) {
    if (!p.data.empty()) return Fail("immediate data, which was refused in the login");
    pending_ = true;
    // A fresh Write is needed because moving the last one out in DataOut leaves its counters
    // standing.
    write_ = Write{};
    write_.itt = itt;
    write_.lun = lun;
    write_.expected = expected;
    write_.cdb = std::move(cdb);
    // Allocated whole at the start, so that DataOut can copy each piece to its offset.
    write_.data.assign(expected, 0);
    SendR2t(out);
    return true;
  }
  std::vector<std::uint8_t> buf(expected);
  Run(itt, lun, cdb, false, &buf, out);
  return true;
}

void Session::SendR2t(std::string* out) {
  write_.ttt = nextTtt_++;
  // The reserved tag is never handed out; the count goes back to 1 instead.
  if (nextTtt_ == kNoTag) nextTtt_ = 1;
  // One burst at a time: 150000 bytes with a maxBurst_ of 65536 are asked for as 65536, 65536 and
  // 18928.
  const std::uint32_t length = std::min(write_.expected - write_.received, maxBurst_);
  write_.solicitedEnd = write_.received + length;
  std::uint8_t r[kBhsBytes] = {kR2t, kFinal};
  Put32(r + 16, write_.itt);
  Put32(r + 20, write_.ttt);
  // An R2T carries no status, so it shows the next status number without using it up. That is why
  // Sequence is not called here.
  Put32(r + 24, statSn_);
  Put32(r + 28, expCmdSn_);
  Put32(r + 32, expCmdSn_ + 31);
  Put32(r + 36, write_.r2tsn++);
  Put32(r + 40, write_.received);
  Put32(r + 44, length);
  Emit(r, nullptr, 0, out);
}

bool Session::DataOut(const Pdu& p, std::string* out) {
  // Each R2T has a new target tag, so data still carrying the tag of an earlier burst is refused
  // too.
  if (!pending_ || Get32(p.bhs + 16) != write_.itt || Get32(p.bhs + 20) != write_.ttt)
    return Fail("Data-Out no R2T asked for");
  // The test for the exact offset has to come before the subtraction: received never passes
  // solicitedEnd, so once offset equals it the difference cannot wrap.
  const std::uint32_t offset = Get32(p.bhs + 40);
  const std::size_t n = p.data.size();
  // In order and within what was asked: DataPDUInOrder and DataSequenceInOrder are Yes.
  if (offset != write_.received || n > write_.solicitedEnd - offset) return Fail("Data-Out out of place");
  if (n) std::memcpy(write_.data.data() + offset, p.data.data(), n);
  write_.received += std::uint32_t(n);
  // The final flag ends the burst, not the write; whether another R2T follows depends on the bytes
  // still owed.
  if (!(p.bhs[1] & kFinal)) return true;
  if (write_.received != write_.solicitedEnd) return Fail("a Data-Out sequence that ended short");
  if (write_.received < write_.expected) {
    SendR2t(out);
    return true;
  }
  // Cleared, and write_ moved out, before anything runs: a held command below may be a write that
  // sets both again.
  pending_ = false;
  Write w = std::move(write_);
  Run(w.itt, w.lun, w.cdb, true, &w.data, out);
  // Commands held behind the write go on, up to the next write.
  while (!pending_ && !queued_.empty()) {
    Pdu next = std::move(queued_.front());
    queued_.pop_front();
    // If this starts a new write, pending_ stops the loop and the rest of the queue keeps waiting.
    if (!Command(next, out)) return false;
  }
  return true;
}

void Session::Run(std::uint32_t itt, std::uint64_t lun, const std::vector<std::uint8_t>& cdb, bool write,
                  std::vector<std::uint8_t>* buf, std::string* out) {
  Status s = execute_(lun, cdb.data(), cdb.size(), buf->data(), buf->size());
  // Neither a write nor a failed command has data to send. The next line also keeps an executor's
  // length from reaching past the buffer.
  if (write || s.status != 0) s.length = 0;
  s.length = std::min(s.length, buf->size());
  if (s.status != 0 || s.length == 0) return Respond(itt, s, write ? 0 : std::uint32_t(buf->size()), out);
  // Data-In PDUs of at most what the initiator takes, a sequence at most a burst; the last
  // carries the status.
  std::uint32_t dataSn = 0;
  for (std::size_t at = 0; at < s.length;) {
    // With 100000 bytes, a maxBurst_ of 65536 and a peerMaxRecv_ of 40000 the PDUs hold 40000,
    // 25536 and 34464 bytes; the second ends a burst and so has the final flag. Both limits must
    // be above 0 or the loop would stand still; Login refuses values under 512.
    const std::size_t burstLeft = maxBurst_ - at % maxBurst_;
    const std::size_t n = std::min({s.length - at, std::size_t(peerMaxRecv_), burstLeft});
    const bool last = at + n == s.length;
    std::uint8_t r[kBhsBytes] = {kDataIn};
    r[1] = std::uint8_t((last || n == burstLeft ? kFinal : 0) | (last ? 0x01 : 0));
    Put32(r + 16, itt);
    Put32(r + 20, kNoTag);
    Put32(r + 36, dataSn++);
    Put32(r + 40, std::uint32_t(at));
    if (last) {
      r[3] = 0;
      // The initiator is told how much less it got than it asked for: 36 bytes for a request of 96
      // leave a residual of 60.
      const std::size_t residual = buf->size() - s.length;
      if (residual) r[1] |= 0x02;  // underflow
      Put32(r + 44, std::uint32_t(residual));
      // Only the last PDU takes a status number, because it stands in for a separate SCSI
      // response; the others just report the command window.
      Sequence(r);
    } else {
      Put32(r + 28, expCmdSn_);
      Put32(r + 32, expCmdSn_ + 31);
    }
    Emit(r, buf->data() + at, n, out);
    at += n;
  }
}

void Session::Respond(std::uint32_t itt, const Status& s, std::uint32_t expected, std::string* out) {
  std::uint8_t r[kBhsBytes] = {kScsiResponse, kFinal};
  r[2] = 0x00;  // completed at the target
  r[3] = s.status;
  Put32(r + 16, itt);
  // Compared first, because the unsigned difference would wrap if the length were the greater.
  const std::size_t residual = expected > s.length ? expected - s.length : 0;
  if (residual) {
    r[1] |= 0x02;
    Put32(r + 44, std::uint32_t(residual));
  }
  Sequence(r);
  std::vector<std::uint8_t> data;
  if (s.status == 0x02 && !s.sense.empty()) {
    // Sense data goes out behind a two-byte length: 18 bytes make a segment of 20. The cap of 252
    // keeps the segment at 254, below the 512 that Login demands as the smallest receive limit.
    const std::size_t n = std::min<std::size_t>(s.sense.size(), 252);
    data = {std::uint8_t(n >> 8), std::uint8_t(n)};
    data.insert(data.end(), s.sense.begin(), s.sense.begin() + long(n));
  }
  Emit(r, data.data(), data.size(), out);
}

}  // namespace iscsi
