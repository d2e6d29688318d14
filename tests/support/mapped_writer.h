// Another process that changes a file through a shared mapping and keeps it mapped and open:
// the kernel tells no watcher of such a write until the file is closed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

class MappedWriter {
 public:
  // Returns once the other process has written `bytes` at `offset`; throws when it cannot.
  MappedWriter(const std::filesystem::path& file, std::uint64_t offset, const std::string& bytes);
  // Lets the other process unmap, close and end, and waits for it.
  ~MappedWriter();
  MappedWriter(const MappedWriter&) = delete;
  MappedWriter& operator=(const MappedWriter&) = delete;

 private:
  void Release();

  pid_t child_ = -1;
  int release_ = -1;  // closing it lets the other process end
};

// Sets the file's modification time to a day in the past, as a disc image long on the disk
// has; a change made within the clock's resolution then still shows in its identity.
void AgeFile(const std::filesystem::path& file);

}  // namespace testsupport
