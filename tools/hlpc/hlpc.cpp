// quillmar-hlpc SOURCE OUTPUT: checks a help library's source and writes the compiled library.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/pm/help_library.h"

// Reads the whole source and parses it as a check before the output is opened, so a source with
// errors leaves an earlier output file as it was. Bad usage returns 2, other failures 1.
int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quillmar-hlpc SOURCE OUTPUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "quillmar-hlpc: cannot read %s\n", argv[1]);
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  pm::help::Library lib;
  std::string error;
  if (!pm::help::ParseSource(text.str(), &lib, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << pm::help::CompileLibrary(text.str());
  // The flush pushes buffered bytes out, so this one test catches a failed open as well as a
  // failed write.
  if (!out.flush()) {
    std::fprintf(stderr, "quillmar-hlpc: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
