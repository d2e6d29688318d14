// The empty resource directory used when a program binds no resources of its own.
#include "platform/pm.h"

__attribute__((weak)) const RESOURCEDEF* WinProgramResources() {
  static const RESOURCEDEF none[] = {{0, 0, nullptr}};
  return none;
}
