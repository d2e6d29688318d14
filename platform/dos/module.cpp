// Process and thread information blocks, and the executable's name on the drives.
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/dos/dos_internal.h"

namespace dos {
namespace {

// The executable's module handle; nothing else is loaded as a module here.
constexpr HMODULE_DOS kExeModule = 0x0100;
constexpr ULONG kPriorityRegular = 0x0200;

struct ProcessBlock {
  PIB pib{};
  std::string command;  // program name and arguments, each ended by a zero, then one more zero
  std::string environment;
};

ProcessBlock& Process() {
  static ProcessBlock* block = [] {
    auto* made = new ProcessBlock;  // lives as long as the process: the program keeps pointers
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    made->command.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
    made->command.push_back('\0');
    made->environment.assign(2, '\0');
    made->pib.pib_ulpid = static_cast<PID>(::getpid());
    made->pib.pib_ulppid = static_cast<PID>(::getppid());
    made->pib.pib_hmte = kExeModule;
    made->pib.pib_pchcmd = made->command.data();
    made->pib.pib_pchenv = made->environment.data();
    return made;
  }();
  return *block;
}

struct ThreadBlock {
  TIB tib{};
  TIB2 tib2{};
  ThreadBlock() {
    tib2.tib2_ultid = CurrentTid();
    tib2.tib2_ulpri = kPriorityRegular;
    tib.tib_ptib2 = &tib2;
    tib.tib_ordinal = tib2.tib2_ultid;
    tib.tib_version = 20;
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      void* base = nullptr;
      std::size_t size = 0;
      if (::pthread_attr_getstack(&attr, &base, &size) == 0) {
        tib.tib_pstacklimit = static_cast<char*>(base) + size;  // the stack grows down from here
        tib.tib_pstack = base;
      }
      ::pthread_attr_destroy(&attr);
    }
  }
};

}  // namespace
}  // namespace dos

using namespace dos;

APIRET DosGetInfoBlocks(TIB** pptib, PIB** pppib) {
  if (pptib) {
    thread_local ThreadBlock block;
    *pptib = &block.tib;
  }
  if (pppib) *pppib = &Process().pib;
  return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE_DOS hmod, ULONG cbName, char* pch) {
  if (hmod != kExeModule) return ERROR_INVALID_HANDLE;
  if (pch == nullptr) return ERROR_INVALID_PARAMETER;
  if (cbName > 0) pch[0] = '\0';
  std::error_code ec;
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec) return ERROR_FILE_NOT_FOUND;
  std::shared_ptr<Drive> drive;
  std::vector<std::string> parts;
  if (!HostToDrive(*CurrentTable(), exe, &drive, &parts)) return ERROR_FILE_NOT_FOUND;
  std::string name{drive->letter, ':'};
  for (const std::string& part : parts) name += "\\" + part;
  if (parts.empty()) name += '\\';
  if (name.size() + 1 > cbName) return ERROR_BAD_LENGTH;
  std::memcpy(pch, name.c_str(), name.size() + 1);
  return NO_ERROR;
}
