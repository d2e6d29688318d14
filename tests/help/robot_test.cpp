// Help in the whole program under the robot: F1 on the window's parts and the Help menu's
// items open the right pages; without a usable library one alarm, and help does nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fixture.h"
#include "robot_run.h"
#include "tests/support/params.h"

namespace {

using testsupport::PrintTo;

namespace fs = std::filesystem;

struct Step {
  const char* command;
  const char* page;  // "index", "contents" or "panel"
  long panel;
};

// One run plays them all, a dump after each.
const Step kSteps[] = {
    {"help 1012", "panel", 2011},  // the drive box
    {"help 1017", "panel", 2020},  // the target field
    {"help", "panel", 1000},       // the window itself
    {"help 1004", "panel", 1000},  // the track list has no panel of its own
    {"help 257", "panel", 3010},   // menu item Number of sec/transfer
    {"help 256", "panel", 3000},   // menu item Config, which shares the frame's id
    {"menu 272", "index", 0},      // Help Index
    {"menu 274", "contents", -1},  // Help Contents
    {"menu 275", "panel", 9000},   // Using Help
    {"menu 273", "panel", 1000},   // General Help
};

TEST(HelpRobot, F1AndTheHelpMenuOpenTheirPages) {
  e2e::Machine m;
  std::string script = "dump\n";
  for (const Step& s : kSteps) script += std::string(s.command) + "\ndump\n";
  const e2e::RobotResult r = m.Run(script, "C=" + m.c().string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), std::size(kSteps) + 1);
  EXPECT_EQ(r.dumps[0]["alarms"].AsInt(), 0);
  EXPECT_TRUE(r.dumps[0]["help"].IsNull());
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    SCOPED_TRACE(kSteps[i].command);
    const e2e::Json& help = r.dumps[i + 1]["help"];
    ASSERT_FALSE(help.IsNull());
    EXPECT_EQ(help["page"].AsString(), kSteps[i].page);
    EXPECT_EQ(help["panel"].AsInt(), kSteps[i].panel);
    if (kSteps[i].panel > 0) {
      EXPECT_FALSE(help["title"].AsString().empty());
    }
  }
  // Help changes nothing in the window.
  EXPECT_EQ(e2e::Messages(r.dumps[0]), e2e::Messages(r.LastDump()));
  EXPECT_TRUE(r.LastDump()["boxes"].AsArray().empty());
}

struct Without {
  const char* name;
  const char* library;  // written beside the robot's copy; null: none
};

class HelpRobotWithout : public ::testing::TestWithParam<Without> {};

TEST_P(HelpRobotWithout, AUsableLibraryOneAlarmAndHelpDoesNothing) {
  if (!GetParam().library) {
    for (const char* installed :
         {"/usr/local/share/quillmar/quillmar.hlp", "/usr/share/quillmar/quillmar.hlp"})
      if (fs::exists(installed)) GTEST_SKIP() << "an installed help library is found: " << installed;
  }
  e2e::TempDir tmp;
  fs::create_directories(tmp / "bin");
  fs::create_directories(tmp / "c");
  const fs::path robot = tmp / "bin" / "quillmar-robot";
  fs::copy_file(QUILLMAR_ROBOT, robot);
  if (GetParam().library) e2e::WriteFile(tmp / "bin" / "quillmar.hlp", GetParam().library);
  const e2e::RobotResult r = e2e::RunRobotWith(
      robot, tmp / "c", "dump\nhelp 1012\nhelp 257\nmenu 272\nmenu 273\nmenu 274\nmenu 275\ndump\n",
      "C=" + (tmp / "c").string());
  ASSERT_EQ(r.exitCode, 0) << r.Describe();
  ASSERT_EQ(r.dumps.size(), 2u);
  EXPECT_EQ(r.LastDump()["alarms"].AsInt(), 1);
  EXPECT_TRUE(r.LastDump()["window"].AsBool());
  EXPECT_TRUE(r.LastDump()["help"].IsNull());
  EXPECT_TRUE(r.LastDump()["boxes"].AsArray().empty());
  EXPECT_EQ(e2e::Messages(r.dumps[0]), e2e::Messages(r.dumps[1]));
}

INSTANTIATE_TEST_SUITE_P(Table, HelpRobotWithout,
                         ::testing::Values(Without{"Missing", nullptr}, Without{"PlainText", "help"},
                                           Without{"Truncated", "QHLP 1 900 1234ABCD\n.panel 1 A\n"}),
                         testsupport::RowName());

}  // namespace
