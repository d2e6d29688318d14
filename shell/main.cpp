// The program's entry point.
#include "shell/shell.h"

int main(int argc, char* argv[]) { return QuillmarMain(argc, argv); }
