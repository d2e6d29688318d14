// Start-up when the main dialog's instance block cannot be allocated: an orderly exit with 1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>

#include "platform/pm/view.h"
#include "shell/shell.h"

namespace {
// Armed, the next nothrow allocation of a WindowData block fails; nothing else is touched.
std::atomic<bool> g_failWindowData{false};
}  // namespace

// The only way to make this one allocation fail without changing the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (size == sizeof(WindowDataBlock) && g_failWindowData.exchange(false)) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

TEST(StartUp, WithoutWindowDataEndsWithOneAndNoWindow) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("quillmar-fault-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ::setenv("QUILLMAR_DRIVES", ("C=" + dir.string()).c_str(), 1);
  fs::current_path(dir);

  g_failWindowData = true;
  char name[] = "quillmar";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(QuillmarMain(1, argv), 1);
  EXPECT_FALSE(g_failWindowData.load()) << "the block was never asked for";
  EXPECT_EQ(WindowData, nullptr);
  EXPECT_TRUE(pm::QueryTopLevelWindows().empty());
  EXPECT_FALSE(fs::exists(dir / "Quillmar.LOG")) << "the dialog must not have been started";

  fs::current_path(fs::temp_directory_path());
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
