// Preloaded into the installed program by the install tests: every beep the Qt view rings
// appends one line to the file QUILLMAR_TEST_BEEP_LOG names, so a test can see an alarm that
// the offscreen platform would swallow.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

void QApplication::beep() {
  const char* path = std::getenv("QUILLMAR_TEST_BEEP_LOG");
  if (!path || !*path) return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fputs("beep\n", f);
    std::fclose(f);
  }
}
