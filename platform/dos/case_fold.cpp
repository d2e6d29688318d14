// Names compared without regard to case, for every letter the names can hold, through glib's
// Unicode case folding. Names are UTF-8, as the host's names and the window's text are; a name
// that is not valid UTF-8 is read as Latin-1, one character a byte.
#include <memory>

#include "platform/dos/dos_internal.h"
// After our own headers: glib defines TRUE and FALSE as macros.
#include <glib.h>

namespace dos {
namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

}  // namespace

std::string FoldCase(const std::string& name) {
  GString utf8;
  const gchar* text = name.c_str();
  gssize size = static_cast<gssize>(name.size());
  if (!g_utf8_validate_len(name.data(), name.size(), nullptr)) {
    utf8.reset(g_convert(name.data(), size, "UTF-8", "ISO-8859-1", nullptr, nullptr, nullptr));
    if (!utf8) return name;
    text = utf8.get();
    size = -1;
  }
  // Folded, then in one canonical form, so a letter written precomposed or with a combining
  // mark is the same letter.
  const GString folded(g_utf8_casefold(text, size));
  if (!folded) return name;
  const GString normal(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_DEFAULT));
  return normal ? std::string(normal.get()) : std::string(folded.get());
}

}  // namespace dos
