// Process and thread information blocks, and the executable's name on the drives.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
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
  // The main thread's stack from the kernel's own figures: its start and the size limit.
  // pthread_getattr_np would read the whole memory map for it, a millisecond at start-up
  // with the window libraries loaded.
  bool MainStack() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(all.substr(close + 1));
    std::string field;
    std::uintptr_t start = 0;
    // The name ends field 2; startstack is field 28.
    for (int i = 3; i <= 28 && fields >> field; ++i) {
      if (i == 28) start = static_cast<std::uintptr_t>(std::stoull(field));
    }
    rlimit limit{};
    if (start == 0 || ::getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t top = (start + page - 1) / page * page;
    const std::uintptr_t size = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > top
                                    ? 8u << 20
                                    : static_cast<std::uintptr_t>(limit.rlim_cur);
    tib.tib_pstacklimit = reinterpret_cast<void*>(top);
    tib.tib_pstack = reinterpret_cast<void*>(top - size);
    return true;
  }

  TIB tib{};
  TIB2 tib2{};
  ThreadBlock() {
    tib2.tib2_ultid = CurrentTid();
    tib2.tib2_ulpri = kPriorityRegular;
    tib.tib_ptib2 = &tib2;
    tib.tib_ordinal = tib2.tib2_ultid;
    tib.tib_version = 20;
    if (::gettid() == ::getpid() && MainStack()) return;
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
