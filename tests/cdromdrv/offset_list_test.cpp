// AccurateRip's drive offset list read by our own reader: whole records only, every name bounded
// by its field, records that are not a drive's name or not a usable offset passed over.
#include "platform/cdromdrv/offset_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace cd = cdromdrv;

std::string Record(int offset, const std::string& name) {
  std::string r(cd::kOffsetRecordBytes, '\0');
  r[0] = char(offset & 0xFF);
  r[1] = char((offset >> 8) & 0xFF);
  r.replace(2, std::min<std::size_t>(name.size(), 32), name.substr(0, 32));
  r.replace(38, 4, "100%");
  return r;
}

bool Parse(const std::string& bytes, std::vector<cd::DriveOffset>* out) {
  return cd::ParseOffsetList(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), out);
}

TEST(OffsetList, RecordsAsTheListHoldsThem) {
  std::vector<cd::DriveOffset> list;
  const std::string bytes = Record(6, "PLEXTOR - DVDR   PX-716A") + Record(-1164, "ASUS - DRW-24B1ST   a") +
                            Record(9999, " - NO VENDOR") +
                            // a name that fills its 32 bytes, with no zero after it
                            Record(48, "ABCDEFGH - 0123456789ABCDEFGHIJKL") + Record(1, "NO DASH HERE") +
                            Record(2, "BAD - \x7F") + Record(-10000, "FAR - OUT");
  ASSERT_TRUE(Parse(bytes, &list));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].vendor, "PLEXTOR");
  EXPECT_EQ(list[0].product, "DVDR   PX-716A");
  EXPECT_EQ(list[0].offset, 6);
  EXPECT_EQ(list[1].product, "DRW-24B1ST   a");
  EXPECT_EQ(list[1].offset, -1164);
  EXPECT_EQ(list[2].vendor, "");
  EXPECT_EQ(list[2].offset, 9999);
  EXPECT_EQ(list[3].product, "0123456789ABCDEFGHIJK");  // cut at the field's 32 bytes
}

TEST(OffsetList, RefusedWhole) {
  std::vector<cd::DriveOffset> list;
  const std::string one = Record(6, "PLEXTOR - DVDR   PX-716A");
  for (const std::string& bytes :
       {std::string(), one.substr(0, 68), one + one.substr(0, 1),
        std::string(cd::kMaxOffsetListBytes + 69 - cd::kMaxOffsetListBytes % 69, 'A')}) {
    EXPECT_FALSE(Parse(bytes, &list)) << bytes.size() << " bytes";
    EXPECT_TRUE(list.empty());
  }
}

}  // namespace
