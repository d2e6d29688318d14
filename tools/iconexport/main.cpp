// quillmar-iconexport OUTDIR [SIZE...]: writes the program's icon resource as
// OUTDIR/<size>x<size>/apps/quillmar.png, laid out as the desktop's icon theme lays it out.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/pm.h"
#include "platform/view_qt/qt_view.h"
#include "resources/resources.h"

namespace {

// Looks up one pointer resource in the program's own table and exports it once per requested size,
// stopping at the first directory or file that fails; sizes already written stay. The size
// arguments are all parsed before anything is written, so a bad one leaves the disk untouched.
const POINTERDEF* ProgramIcon() {
  // The table ends at an entry whose type is 0, and a null table counts as empty.
  for (const RESOURCEDEF* r = WinProgramResources(); r && r->type != 0; ++r) {
    if (r->type == RT_POINTER && r->id == ID_MAINWINDOW) return static_cast<const POINTERDEF*>(r->pData);
  }
  return nullptr;
}

bool ParseSize(const char* text, int* size) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  // end == text catches an empty string or one without digits, and *end catches trailing text such
  // as 48px. strtol clamps values too large for a long, so the range test rejects those too.
  if (end == text || *end != '\0' || value < 1 || value > 4096) return false;
  *size = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quillmar-iconexport OUTDIR [SIZE...]\n");
    return 2;
  }
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) {
    int size = 0;
    if (!ParseSize(argv[i], &size)) {
      std::fprintf(stderr, "quillmar-iconexport: not an icon size: %s\n", argv[i]);
      return 2;
    }
    sizes.push_back(size);
  }
  if (sizes.empty()) sizes = {16, 22, 24, 32, 48, 64, 128, 256};

  const POINTERDEF* icon = ProgramIcon();
  if (!icon) {
    std::fprintf(stderr, "quillmar-iconexport: the program has no icon %u\n",
                 static_cast<unsigned>(ID_MAINWINDOW));
    return 1;
  }
  const std::filesystem::path out(argv[1]);
  for (const int size : sizes) {
    const std::filesystem::path dir = out / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string file = (dir / "quillmar.png").string();
    // ec is tested first, so no export is tried when the directory could not be made.
    if (ec || !ExportPointerPng(icon, size, file.c_str())) {
      std::fprintf(stderr, "quillmar-iconexport: cannot write %s\n", file.c_str());
      return 1;
    }
  }
  return 0;
}
