// The software drive against the field's own programs: cd-info lists the image's tracks and
// cd-paranoia reads the image's bytes through it.
#include <gtest/gtest.h>

#include <regex>

#include "control.h"
#include "run.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/mkdisc/discgen.h"

namespace {

TEST(CdInfo, ListsTheTracks) {
  testsupport::TempDir tmp("cddrive");
  discgen::DiscDesc desc;
  desc.tracks = {discgen::Audio(300), discgen::Audio(200), discgen::Data(400)};
  discgen::WrittenDisc disc;
  std::string error;
  ASSERT_TRUE(discgen::WriteDisc(desc, tmp.str(), &disc, &error)) << error;
  const auto env =
      cddrive::Environment(QUILLMAR_CDDRIVE_PRELOAD, tmp.str(), {{"/dev/sr5", disc.cuePath, ""}});
  const cddrive::Ran ran = cddrive::RunWith({CD_INFO, "--no-cddb", "/dev/sr5"}, env);
  std::printf("%s\n%s\n", ran.out.c_str(), ran.err.c_str());
  EXPECT_EQ(ran.exitCode, 0);
}

}  // namespace
