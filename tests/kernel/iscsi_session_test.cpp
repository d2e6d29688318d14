// The iSCSI target's session on streams an initiator might send: a login to the full feature
// phase, a read in Data-In PDUs, a write by R2T and Data-Out, and PDUs the protocol does not allow,
// which end the connection before anything they claim is taken.
#include "iscsi_session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

constexpr char kTarget[] = "iqn.test:drive";

// Builds one PDU, a 48-byte header and its padded data. f20 goes to bytes 20 to 23, whose meaning
// depends on the opcode: the expected transfer length of a SCSI command, the target transfer tag
// of a Data-Out or NOP. The opcode and flags go in as given, so a caller sets the immediate and
// final bits itself.
std::string Pdu(std::uint8_t op, std::uint8_t flags, const std::string& data = "", std::uint32_t itt = 1,
                std::uint32_t f20 = 0, std::uint32_t cmdSn = 1, std::vector<std::uint8_t> cdb = {},
                std::uint32_t claimed = 0xFFFFFFFF) {
  std::string b(48, '\0');
  b[0] = char(op);
  b[1] = char(flags);
  // 0xFFFFFFFF means the true size of the data. Another value makes the header claim a length the
  // stream does not carry: 0x800000 is written as the bytes 80 00 00 with no data behind it.
  const std::uint32_t n = claimed == 0xFFFFFFFF ? std::uint32_t(data.size()) : claimed;
  b[5] = char(n >> 16);
  b[6] = char(n >> 8);
  b[7] = char(n);
  // These header fields are big-endian: i = 0 shifts by 24 and stores the highest byte first.
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = char(itt >> (24 - 8 * i));
    b[20 + i] = char(f20 >> (24 - 8 * i));
    b[24 + i] = char(cmdSn >> (24 - 8 * i));
  }
  // The header has 16 bytes for the CDB; a shorter one, such as the 10 bytes of kRead, leaves
  // zeros behind it.
  for (std::size_t i = 0; i < cdb.size() && i < 16; ++i) b[32 + i] = char(cdb[i]);
  // Data is padded to a multiple of four, which the length field does not count: 1 byte gets 3
  // more. The outer % 4 keeps 600 bytes from getting 4.
  return b + data + std::string((4 - data.size() % 4) % 4, '\0');
}

std::string Keys(const std::vector<std::string>& keys) {
  std::string text;
  // Every key ends with a NUL, the last one too.
  for (const std::string& k : keys) text += k + '\0';
  return text;
}

// 0x43 is a login request (0x03) with the immediate bit (0x40). 0x87 asks to go from operational
// negotiation straight to the full feature phase. The 1024 limits the Data-In PDUs of the read
// case.
const std::string kLogin = Pdu(0x43, 0x87,
                               Keys({"InitiatorName=iqn.test:i", std::string("TargetName=") + kTarget,
                                     "SessionType=Normal", "AuthMethod=None", "HeaderDigest=CRC32C,None",
                                     "MaxRecvDataSegmentLength=1024", "ImmediateData=Yes", "X-Vendor=1"}));

// The PDUs of an answer: opcode, flags, status byte, data segment.
struct Out {
  std::uint8_t op, flags, status;
  std::string data;
};
std::vector<Out> Parse(const std::string& out) {
  std::vector<Out> pdus;
  // Stops at fewer than 48 remaining bytes, so a cut-off header is not read. The step rounds the
  // data up to its padding: n = 5 moves on by 48 + 8.
  for (std::size_t at = 0; at + 48 <= out.size();) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(out.data() + at);
    const std::size_t n = std::size_t(b[5]) << 16 | std::size_t(b[6]) << 8 | b[7];
    pdus.push_back({std::uint8_t(b[0] & 0x3F), b[1], b[3], out.substr(at + 48, n)});
    at += 48 + ((n + 3) & ~std::size_t(3));
  }
  return pdus;
}

struct StreamCase {
  const char* name;
  std::string stream;                 // after the login, when `login`
  bool login, open;                   // whether the connection stays open
  std::vector<std::uint8_t> opcodes;  // of the answers after the login
};

class SessionTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SessionTest, AnswersOrEndsTheConnection) {
  const StreamCase& tc = GetParam();
  std::vector<std::vector<std::uint8_t>> ran;
  std::string written;
  iscsi::Session session(
      kTarget, "127.0.0.1:3260",
      [&](std::uint64_t, const std::uint8_t* cdb, std::size_t, std::uint8_t* buf, std::size_t len) {
        ran.emplace_back(cdb, cdb + 16);
        iscsi::Status s;
        // TEST UNIT READY fails with CHECK CONDITION and fixed-format sense: key 2 (not ready),
        // 3A/01 (no medium, tray closed). The 10 at byte 7 counts the bytes after it, 18 in all.
        if (cdb[0] == 0x00) {
          s.status = 0x02;
          s.sense = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x01, 0, 0, 0, 0};
        } else if (cdb[0] == 0x2A) {
          written.assign(reinterpret_cast<char*>(buf), len);
        } else {
          // Less than the 4096 bytes asked for, so that the answer must carry a residual.
          s.length = std::min<std::size_t>(len, 2500);
          std::fill_n(buf, s.length, std::uint8_t(0xAB));
        }
        return s;
      });
  std::string out;
  if (tc.login) {
    ASSERT_TRUE(session.Feed(reinterpret_cast<const std::uint8_t*>(kLogin.data()), kLogin.size(), &out));
    ASSERT_TRUE(session.FullFeature());
    const std::vector<Out> login = Parse(out);
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login[0].flags & 0x83, 0x83) << "to the full feature phase";
    // The NUL in the search pins the end of the value: TargetPortalGroupTag=12 would not pass for
    // 1.
    for (const char* key : {"HeaderDigest=None", "ImmediateData=No", "X-Vendor=NotUnderstood",
                            "TargetPortalGroupTag=1", "MaxRecvDataSegmentLength=262144"})
      EXPECT_NE(login[0].data.find(std::string(key) + '\0'), std::string::npos) << key;
    // Feed appends, so the login answer must go before the opcodes are compared.
    out.clear();
  }
  // One byte at a time: the stream may be cut anywhere.
  bool open = true;
  for (std::size_t i = 0; i < tc.stream.size() && open; ++i)
    open = session.Feed(reinterpret_cast<const std::uint8_t*>(tc.stream.data() + i), 1, &out);
  EXPECT_EQ(open, tc.open) << session.Why();
  std::vector<std::uint8_t> opcodes;
  for (const Out& p : Parse(out)) opcodes.push_back(p.op);
  EXPECT_EQ(opcodes, tc.opcodes);
  // The checks below are chosen by the row's name; renaming the row without changing this string
  // skips them silently.
  if (std::string(tc.name) == "ReadInDataInPdus") {
    // 2500 bytes of 4096 asked for: PDUs of at most 1024, the last with the status and the
    // residual.
    const std::vector<Out> pdus = Parse(out);
    ASSERT_EQ(pdus.size(), 3u);
    EXPECT_EQ(pdus[0].data.size() + pdus[1].data.size() + pdus[2].data.size(), 2500u);
    // Final (0x80), underflow residual (0x02) and status present (0x01).
    EXPECT_EQ(pdus[2].flags, 0x80 | 0x02 | 0x01);
  }
  if (std::string(tc.name) == "WriteByR2t") {
    EXPECT_EQ(written, std::string(600, 'w'));
  }
}

// READ(10) of two blocks, 4096 bytes at 2048 each. The executor above looks only at the opcode and
// the buffer length, so the length passed to Pdu decides the transfer.
const std::vector<std::uint8_t> kRead = {0x28, 0, 0, 0, 0, 0, 0, 0, 2, 0};
const std::vector<std::uint8_t> kWrite = {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0};

// In the flags of a command, 0x40 marks a read and 0x20 a write. Data-Out must name the tag of its
// R2T, and 1 is the first a session gives out. An oversized transfer, 0x10000000 against
// kMaxTransfer, is answered and the connection stays open, while a data segment of 0x800000, past
// kMaxRecvData, ends it with no answer.
INSTANTIATE_TEST_SUITE_P(
    Streams, SessionTest,
    ::testing::Values(
        StreamCase{
            "ReadInDataInPdus", Pdu(0x01, 0xC0, "", 5, 4096, 1, kRead), true, true, {0x25, 0x25, 0x25}},
        StreamCase{"CheckConditionWithSense", Pdu(0x01, 0x80, "", 6, 0, 1, {0x00}), true, true, {0x21}},
        StreamCase{"WriteByR2t",
                   Pdu(0x01, 0xA0, "", 7, 600, 1, kWrite) + Pdu(0x05, 0x80, std::string(600, 'w'), 7, 1),
                   true,
                   true,
                   {0x31, 0x21}},
        StreamCase{
            "NopTaskAndLogout",
            Pdu(0x00, 0x80, "ping", 8, 0xFFFFFFFF) + Pdu(0x02, 0x81, "", 9) + Pdu(0x06, 0x80, "", 10, 0, 2),
            true,
            false,
            {0x20, 0x22, 0x26}},
        StreamCase{"UnknownOpcodeRejected", Pdu(0x1C, 0x80), true, true, {0x3F}},
        StreamCase{"TooLongADataSegment", Pdu(0x01, 0x80, "", 1, 0, 1, kRead, 0x800000), true, false, {}},
        StreamCase{"DataOutNoR2tAskedFor", Pdu(0x05, 0x80, "x", 7, 1), true, false, {}},
        StreamCase{"DataOutPastWhatWasAsked",
                   Pdu(0x01, 0xA0, "", 7, 600, 1, kWrite) + Pdu(0x05, 0x80, std::string(700, 'w'), 7, 1),
                   true,
                   false,
                   {0x31}},
        StreamCase{
            "ImmediateDataRefusedInTheLogin", Pdu(0x01, 0xA0, "abcd", 7, 600, 1, kWrite), true, false, {}},
        StreamCase{"CommandBeforeTheLogin", Pdu(0x01, 0x80, "", 1, 0, 1, kRead), false, false, {}},
        StreamCase{"LoginToAnotherTarget",
                   Pdu(0x43, 0x87, Keys({"InitiatorName=i", "TargetName=iqn.other", "AuthMethod=None"})),
                   false,
                   false,
                   {0x23}},
        StreamCase{
            "LoginKeysThatAreNotPairs", Pdu(0x43, 0x87, std::string("novalue\0", 8)), false, false, {0x23}},
        StreamCase{"ATransferTooLarge", Pdu(0x01, 0xC0, "", 5, 0x10000000, 1, kRead), true, true, {0x21}}),
    testsupport::RowName());

}  // namespace
