// What tells the program's own file from one made later under the same inode number, where the
// file system keeps no birth time: the change time and size of the last change and the inode's
// generation; where they cannot tell, the file is not taken for the program's.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/dos/dos_internal.h"
#include "tests/support/params.h"

namespace {

using dos::FileId;

// The job's own file as its last write left it, on ext4 with 128-byte inodes: whole seconds.
FileId Made() {
  FileId id;
  id.dev = 7;
  id.ino = 12;
  id.changeSec = 1800000000;
  id.size = 63548;
  id.hasGeneration = true;
  id.generation = 0x5f3a91c2;
  return id;
}

struct IdentityCase {
  const char* name;
  void (*change)(FileId& made, FileId& now);
  bool same;
};
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

const IdentityCase kIdentityCases[] = {
    {"Unchanged", [](FileId&, FileId&) {}, true},
    // A file made in the same second under the freed inode, as long as the part.
    {"NewFileOfTheSameSizeInTheSameSecond", [](FileId&, FileId& now) { now.generation = 0x0b2c4d11; }, false},
    {"ChangedSinceTheLastWrite", [](FileId&, FileId& now) { now.changeSec += 1; }, false},
    {"GrownSinceTheLastWrite", [](FileId&, FileId& now) { now.size += 2352; }, false},
    {"AnotherInode", [](FileId&, FileId& now) { now.ino = 13; }, false},
    {"GenerationNoLongerReadable", [](FileId&, FileId& now) { now.hasGeneration = false; }, false},
    // No generation and change times in whole seconds: a file of that second cannot be told.
    {"NoGenerationWholeSeconds",
     [](FileId& made, FileId& now) { made.hasGeneration = now.hasGeneration = false; }, false},
    {"NoGenerationNanoseconds",
     [](FileId& made, FileId& now) {
       made.hasGeneration = now.hasGeneration = false;
       made.changeNsec = now.changeNsec = 412000117;
     },
     true},
    {"NoGenerationAnotherNanosecond",
     [](FileId& made, FileId& now) {
       made.hasGeneration = now.hasGeneration = false;
       made.changeNsec = 412000117;
       now.changeNsec = 416000201;
     },
     false},
    // With birth times on both, they decide.
    {"SameBirthTime",
     [](FileId& made, FileId& now) {
       made.born = now.born = true;
       made.bornSec = now.bornSec = 1800000000;
       now.changeSec += 5;
     },
     true},
    {"AnotherBirthTime",
     [](FileId& made, FileId& now) {
       made.born = now.born = true;
       now.bornNsec = 1;
     },
     false},
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, TellsTheProgramsOwnFileFromALaterOne) {
  FileId made = Made();
  FileId now = Made();
  GetParam().change(made, now);
  EXPECT_EQ(dos::SameFile(made, now), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(WithoutBirthTimes, Identity, ::testing::ValuesIn(kIdentityCases),
                         testsupport::RowName());

}  // namespace
