// cddrive-control: changes the medium of a software drive while a program uses it.
//   cddrive-control STATE_DIR DEVICE eject | close | load IMAGE | swap IMAGE | consume | poll | status
#include <cstdio>
#include <cstring>
#include <string>

#include "control.h"

// Carries out one command on a drive's shared state and exits. It maps the state named by the
// first two arguments, then matches the third against the known words and calls the Control method
// for it, or prints a snapshot for status. The exit code is 0 when the command was carried out, 1
// when the state could not be opened and 2 for wrong usage.
int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(
        stderr,
        "usage: cddrive-control STATE_DIR DEVICE eject|close|load IMAGE|swap IMAGE|consume|poll|status\n");
    return 2;
  }
  cddrive::Control control;
  std::string error;
  if (!control.Open(argv[1], argv[2], "", &error)) {
    std::fprintf(stderr, "cddrive-control: %s\n", error.c_str());
    return 1;
  }
  const std::string what = argv[3];
  const std::string image = argc > 4 ? argv[4] : "";
  if (what == "eject") {
    control.Eject();
  } else if (what == "close") {
    control.CloseTray();
  } else if (what == "load" && argc > 4) {
    // Without an image the test fails and the command falls through to the unknown-command branch,
    // so a bare load never reaches the drive.
    control.Load(image);
  } else if (what == "swap" && argc > 4) {
    control.Swap(image);
  } else if (what == "consume") {
    control.ConsumeFlag();
  } else if (what == "poll") {
    control.KernelPollNow();
  } else if (what == "status") {
    const cddrive::SharedState s = control.Snapshot();
    std::printf(
        "tray %s, %s%s\nmedia-changed flag %d, open %d, door %s\nsectors read %llu, commands %llu, damaged "
        "reads %llu\nmedia event %u, unit attention %d\n",
        s.trayOpen ? "open" : "closed", s.loaded ? "disc " : "no disc", s.loaded ? s.image : "",
        s.mediaChanged, s.openCount, s.doorLocked ? "locked" : "unlocked",
        static_cast<unsigned long long>(s.sectorsRead), static_cast<unsigned long long>(s.commands),
        static_cast<unsigned long long>(s.damagedReads), s.mediaEvent, s.unitAttention);
  } else {
    std::fprintf(stderr, "cddrive-control: unknown command \"%s\"\n", what.c_str());
    return 2;
  }
  return 0;
}
