// The table of image formats an image drive takes, chosen by the file's extension.
#include <cctype>
#include <iterator>

#include "platform/cdromdrv/backend.h"

namespace cdromdrv {
namespace {

struct ImageFormat {
  const char* extension;  // lower case, with its dot
  std::unique_ptr<Backend> (*open)(const std::string& path, std::string* error);
};

const ImageFormat kImageFormats[] = {
    {".cue", OpenCueImage},
    {".toc", OpenTocImage},
    {".nrg", OpenNrgImage},
};

bool EndsWith(const std::string& path, const std::string& ext) {
  if (path.size() < ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(path[path.size() - ext.size() + i])) != ext[i]) return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<Backend> OpenImage(const std::string& path, std::string* error) {
  for (const ImageFormat& format : kImageFormats) {
    if (EndsWith(path, format.extension)) return format.open(path, error);
  }
  *error = path + ": not a known image type";
  return nullptr;
}

}  // namespace cdromdrv
