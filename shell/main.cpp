// The program's entry point.
#include "platform/dos.h"
#include "shell/shell.h"

int main(int argc, char* argv[]) {
  // The platform answers --help and --version and puts a disc named here into its drive table;
  // the program itself takes no arguments.
  if (const int exitCode = DosTakeCommandLine(argc, argv); exitCode >= 0) return exitCode;
  return QuillmarMain(argc, argv);
}
