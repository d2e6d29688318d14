// cddrive-probe: the system calls a CD program makes, one step each, printing what the kernel
// answered; run under the software drive by its tests.
//   cddrive-probe DEVICE STEP...   steps: open-block open-nonblock open-rdwr open-excl stat statx
//   realpath media-changed timed eject close-tray lock unlock drive-status disc-status dup-close
//   fork (a child asks the drive's status) run:COMMAND (a shell command, while the drive is held)
//   pread:LBA packet:HEX... sg:HEX... (a CDB in hex bytes, then the bytes of data it answered)
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/sg.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace {

// Reads the global errno, so it has to run straight after the failing call, before anything else
// can overwrite it. Any rc of zero or more, a new descriptor included, counts as "ok".
std::string Errno(int rc) {
  if (rc >= 0) return "ok";
  switch (errno) {
    case ENOMEDIUM:
      return "ENOMEDIUM";
    case EBUSY:
      return "EBUSY";
    case EPERM:
      return "EPERM";
    case EIO:
      return "EIO";
    case ENOTTY:
      return "ENOTTY";
    case EINVAL:
      return "EINVAL";
    case ENOENT:
      return "ENOENT";
    default:
      return "errno " + std::to_string(errno);
  }
}

// Two digits make a byte, so "1200000024" gives five bytes; a lone last digit is dropped. Writing
// the bound as i + 1 keeps the unsigned size from wrapping on empty text.
std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back((unsigned char)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
  return bytes;
}

// Expects fixed-format sense data of at least 14 bytes. The mask keeps the sense key and drops the
// flag bits that share its byte, so the result reads key/ASC/ASCQ, as in "sense 70 02/3A/01".
std::string Sense(const unsigned char* s) {
  char text[32];
  snprintf(text, sizeof text, "sense %02X %02X/%02X/%02X", s[0], s[2] & 0x0F, s[12], s[13]);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* device = argv[1];
  std::vector<int> fds;
  auto fd = [&] {
    if (fds.empty()) fds.push_back(open(device, O_RDONLY | O_NONBLOCK));
    return fds.back();
  };
  for (int i = 2; i < argc; ++i) {
    const std::string step = argv[i];
    std::string out;
    if (step == "open-block" || step == "open-nonblock" || step == "open-rdwr" || step == "open-excl") {
      const int flags = step == "open-block"  ? O_RDONLY
                        : step == "open-rdwr" ? O_RDWR | O_NONBLOCK
                        : step == "open-excl" ? O_RDONLY | O_NONBLOCK | O_EXCL
                                              : O_RDONLY | O_NONBLOCK;
      const int f = open(device, flags);
      out = Errno(f);
      if (f >= 0) fds.push_back(f);
    } else if (step == "stat") {
      struct stat st {};
      const int rc = stat(device, &st);
      out = rc ? Errno(rc)
               : std::string(S_ISBLK(st.st_mode) ? "block " : "other ") + std::to_string(major(st.st_rdev)) +
                     ":" + std::to_string(minor(st.st_rdev));
    } else if (step == "statx") {
      struct statx sx {};
      const int rc = statx(AT_FDCWD, device, 0, STATX_BASIC_STATS, &sx);
      out = rc ? Errno(rc)
               : std::string(S_ISBLK(sx.stx_mode) ? "block " : "other ") + std::to_string(sx.stx_rdev_major);
    } else if (step == "realpath") {
      char* p = realpath(device, nullptr);
      out = p ? p : Errno(-1);
      free(p);
    } else if (step == "media-changed") {
      out = std::to_string(ioctl(fd(), CDROM_MEDIA_CHANGED, CDSL_CURRENT));
    } else if (step == "timed") {
      static cdrom_timed_media_change_info info{};
      const int rc = ioctl(fd(), CDROM_TIMED_MEDIA_CHANGE, &info);
      out = rc ? Errno(rc) : "changed " + std::to_string(info.media_flags & MEDIA_CHANGED_FLAG);
    } else if (step == "eject") {
      out = Errno(ioctl(fd(), CDROMEJECT, 0));
    } else if (step == "close-tray") {
      out = Errno(ioctl(fd(), CDROMCLOSETRAY, 0));
    } else if (step == "lock" || step == "unlock") {
      out = Errno(ioctl(fd(), CDROM_LOCKDOOR, step == "lock" ? 1 : 0));
    } else if (step == "drive-status") {
      out = std::to_string(ioctl(fd(), CDROM_DRIVE_STATUS, CDSL_CURRENT));
    } else if (step == "disc-status") {
      out = std::to_string(ioctl(fd(), CDROM_DISC_STATUS, 0));
    } else if (step == "dup-close") {
      // The copy still is the drive after the original is closed.
      const int copy = fcntl(fd(), F_DUPFD_CLOEXEC, 100);
      close(fds.back());
      fds.back() = copy;
      out = std::to_string(ioctl(copy, CDROM_DRIVE_STATUS, CDSL_CURRENT));
    } else if (step == "fork") {
      // The child's answer, or that it hung: it is given half a minute, then killed.
      fd();
      fflush(stdout);  // the child must not print the parent's lines again
      const pid_t child = ::fork();
      if (child == 0) _exit(ioctl(fd(), CDROM_DRIVE_STATUS, CDSL_CURRENT) & 0x7F);
      int status = 0;
      pid_t done = 0;
      for (int tick = 0; tick < 3000 && done == 0; ++tick) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) {
          const timespec t{0, 10000000};
          nanosleep(&t, nullptr);
        }
      }
      if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        out = "child hung";
      } else {
        out = "child " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      }
    } else if (step.rfind("run:", 0) == 0) {
      fflush(stdout);
      const int status = system(step.c_str() + 4);
      out = "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    } else if (step.rfind("pread:", 0) == 0) {
      char block[2048];
      const ssize_t n = pread(fd(), block, sizeof block, off_t(atol(step.c_str() + 6)) * 2048);
      out = n < 0 ? Errno(-1) : "read " + std::to_string(n);
    } else if (step.rfind("packet:", 0) == 0 || step.rfind("sg:", 0) == 0) {
      const bool sg = step[0] == 's';
      std::vector<unsigned char> cdb = Hex(step.substr(sg ? 3 : 7));
      // A packet is always 12 bytes; SG_IO takes the CDB's own length, 6 or 12 here.
      cdb.resize(sg && cdb.size() <= 6 ? 6 : 12);
      std::vector<unsigned char> buf(65536);
      unsigned char sense[64] = {};
      int rc;
      std::size_t got = 0;
      if (sg) {
        sg_io_hdr io{};
        io.interface_id = 'S';
        io.dxfer_direction = SG_DXFER_FROM_DEV;
        io.cmd_len = (unsigned char)cdb.size();
        io.cmdp = cdb.data();
        io.dxferp = buf.data();
        io.dxfer_len = (unsigned)buf.size();
        io.sbp = sense;
        io.mx_sb_len = sizeof sense;
        rc = ioctl(fd(), SG_IO, &io);
        if (rc == 0 && io.status) {
          out = "status " + std::to_string(io.status) + " " + Sense(sense);
        } else {
          got = buf.size() - std::size_t(io.resid);
        }
      } else {
        cdrom_generic_command cgc{};
        memcpy(cgc.cmd, cdb.data(), 12);
        cgc.buffer = buf.data();
        cgc.buflen = (unsigned)buf.size();
        cgc.sense = reinterpret_cast<request_sense*>(sense);
        cgc.data_direction = CGC_DATA_READ;
        rc = ioctl(fd(), CDROM_SEND_PACKET, &cgc);
        if (rc < 0 && errno == EIO) out = Sense(sense);
        got = buf.size();
      }
      if (out.empty()) {
        out = Errno(rc);
        if (rc >= 0) {
          // SG_IO says how many bytes came; a packet's answer is shown by its first bytes.
          if (sg) {
            out += " " + std::to_string(got);
          } else {
            char head[20] = "";
            for (std::size_t k = 0; k < 8; ++k) snprintf(head + 2 * k, 3, "%02X", buf[k]);
            out += std::string(" ") + head;
          }
        }
      }
    } else {
      out = "unknown step";
    }
    printf("%s\n", out.c_str());
  }
  return 0;
}
