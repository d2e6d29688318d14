// Extraction throughput and peak memory on a large generated disc: the program's own job
// (cache Off and On) against bchunk -w and a plain copy of the BIN file, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cdrom/cdrom.h"
#include "extract/extract.h"
#include "mainwin/shared.h"
#include "platform/dos/dos_platform.h"
#include "tools/mkdisc/discgen.h"

// Measures whole extraction jobs by running each contender as a process of its own. main writes a
// generated disc to a temporary directory and sets the path globals, which the benchmarks need
// before they run. Each benchmark then goes through Spawn and hands its Measure to Report, which
// also keeps it in results for the closing table. For the program's own job this executable starts
// itself again with --child: ChildMain fills in the dialog and settings by hand, runs
// Extract_Thread on a second thread and leaves its peak memory in a report file.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A short track and a long one: the peak memory of either alone must be the same.
discgen::DiscDesc Disc() {
  // The parent writes the disc from this description and the child computes its track table from
  // it, so both processes must get the same one. At 75 sectors a second the tracks are 9000 and
  // 261000 sectors long.
  discgen::DiscDesc d;
  d.name = "bench";
  d.tracks = {discgen::Audio(discgen::Seconds(120)), discgen::Audio(discgen::Seconds(58 * 60))};
  return d;
}

// ---------------------------------------------------------------------------------------------
// The child: one extraction job through the headless view, as button 1001 starts it.

constexpr ULONG kJobDone = WM_USER + 700;
// These two counts decide the child's exit code: no error line, and one saved file for each
// selected track.
int linesWithErrors = 0;
int filesSaved = 0;
bool jobRunning = true;

MRESULT BenchDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case UM_ADDLINE: {
      const char* text = static_cast<const char*>(PVOIDFROMMP(mp1));
      if (std::strcmp(text, "File saved sucessfully!") == 0) ++filesSaved;
      // Case-sensitive substring tests: a message with "not" anywhere in it counts as an error, so
      // a new harmless message must avoid these words.
      if (std::strstr(text, "ERROR") != nullptr || std::strstr(text, "Insufficient") != nullptr ||
          std::strstr(text, "not") != nullptr) {
        std::fprintf(stderr, "job: %s\n", text);
        ++linesWithErrors;
      }
      // Has to stay after the last use of text, the fprintf above included.
      ReleasePostedLine(text);
      return nullptr;
    }
    case kJobDone:
      jobRunning = false;
      return nullptr;
    default:
      return WinDefDlgProc(hwnd, msg, mp1, mp2);
  }
}

// Posts from its destructor, so the dialog hears of the end only after Extract_Thread has
// returned. That message is what ends ChildMain's loop.
struct JobDone {
  HWND dialog;
  ~JobDone() { WinPostMsg(dialog, kJobDone, MPVOID, MPVOID); }
};
void JobEntry(std::uintptr_t arg) {
  // The argument is the address of the dialog handle, not the handle itself; Extract_Thread gets
  // the same address.
  JobDone done{*reinterpret_cast<HWND*>(arg)};
  Extract_Thread(arg);
}

// Peak resident memory of this process image in KB. After exec the kernel keeps the parent's
// peak in ru_maxrss, so the child reads its own high-water mark.
long PeakRssKB() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // Other lines fail on the literal "VmHWM:" and give no match, so kb stays -1 if the line is
    // never found.
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  }
  std::fclose(status);
  return kb;
}

// Returns 2 when the setup fails, 1 when the job ran but reported an error or saved too few or too
// many files, and 0 otherwise. The entries of lines are zero-based rows of the track list.
int ChildMain(const std::string& cue, const std::string& outDir, std::uint32_t cacheFlags,
              const std::vector<int>& lines, const std::string& report) {
  std::string error;
  if (!dos::LoadDriveTable("C=" + outDir + ";E=image:" + cue, &error)) {
    std::fprintf(stderr, "drive table: %s\n", error.c_str());
    return 2;
  }
  const HAB hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);

  static const DLGITEMDEF items[] = {
      {WC_BUTTON, "Load Table of Content", 1000, 4, 4, 60, 12, WS_VISIBLE, nullptr, nullptr, 0},
      {WC_BUTTON, "Extract", 1001, 70, 4, 40, 12, WS_VISIBLE, nullptr, nullptr, 0},
      {WC_LISTBOX, "", 1004, 4, 60, 300, 80, WS_VISIBLE | LS_MULTIPLESEL | LS_EXTENDEDSEL, nullptr, nullptr,
       0},
      {WC_STATIC, "", 1008, 4, 20, 200, 8, WS_VISIBLE | SS_TEXT, nullptr, nullptr, 0},
      {WC_BUTTON, "Play", 1011, 116, 4, 40, 12, WS_VISIBLE, nullptr, nullptr, 0},
      {WC_COMBOBOX, "", 1012, 160, 4, 40, 40, WS_VISIBLE | CBS_DROPDOWNLIST, nullptr, nullptr, 0},
      {WC_ENTRYFIELD, "", 1017, 204, 4, 80, 8, WS_VISIBLE, nullptr, nullptr, 0},
      {WC_LISTBOX, "", 1023, 4, 150, 300, 60, WS_VISIBLE, nullptr, nullptr, 0},
  };
  static const DLGTEMPLATEDEF dialogTemplate = {
      4713, 0, "bench", 0, 0, 320, 220, 0, 0, 0, items, static_cast<USHORT>(std::size(items))};
  // Static because the job thread receives the address of this variable, which must stay valid for
  // as long as that thread runs.
  static HWND cell = WinCreateDlg(HWND_DESKTOP, HWND_DESKTOP, BenchDialogProc, &dialogTemplate, nullptr);
  const HWND dialog = cell;

  const discgen::DiscLayout layout = discgen::ComputeLayout(Disc());
  for (const discgen::TrackLayout& t : layout.tracks) {
    // Track numbers start at 1 and table entries at 0. EndSec is the first sector after the track,
    // and 9000 sectors give 120.0 seconds.
    TrackRecord& rec = TrackTable[t.number - 1];
    rec.BegSec = t.start;
    rec.EndSec = t.start + t.sectors;
    rec.SizeBytes = t.sectors * RAW_SECTOR_SIZE;
    rec.Seconds = t.sectors / 75.0;
    WinSendDlgItemMsg(dialog, 1004, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)),
                      MPFROMP("track"));
  }
  // The list box allows multiple selection, so with rows 0 and 1 the second message leaves the
  // first row selected.
  for (const int line : lines) {
    WinSendDlgItemMsg(dialog, 1004, LM_SELECTITEM, MPFROMSHORT(static_cast<USHORT>(line)), MPFROMLONG(TRUE));
  }
  WinSendDlgItemMsg(dialog, 1012, LM_INSERTITEM, MPFROMSHORT(static_cast<USHORT>(LIT_END)), MPFROMP("C:"));
  WinSendDlgItemMsg(dialog, 1012, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE));
  PartitionList.Count = 1;
  PartitionList.Entries[0] = PartitionEntry{3, 0};

  Settings.BitsPerSample = 16;
  Settings.SampleRate = 44100;
  // Four bytes: the three letters and the terminating zero.
  std::memcpy(Settings.FileExt, "WAV", 4);
  Settings.CacheFlags = cacheFlags;
  std::snprintf(TargetDrive, sizeof TargetDrive, "C:");
  std::snprintf(DriveName, sizeof DriveName, "E:");
  if (OpenCdDrive() != NO_ERROR) {
    std::fprintf(stderr, "cannot open the disc\n");
    return 2;
  }
  // Set before the thread is created, so the job can't start ahead of it.
  ExtractState = EXTRACT_READY;

  TID tid = 0;
  if (DosCreateThread(&tid, JobEntry, reinterpret_cast<std::uintptr_t>(&cell), CREATE_READY, 8192) !=
      NO_ERROR) {
    return 2;
  }
  QMSG qmsg{};
  while (jobRunning && WinGetMsg(hab, &qmsg, 0, 0, 0)) WinDispatchMsg(hab, &qmsg);
  // JobDone posts while its thread is still finishing, so the loop can end first. Waiting here
  // lets the job end before its peak memory is read and the process exits.
  DosWaitThread(&tid, DCWW_WAIT);
  if (std::FILE* out = std::fopen(report.c_str(), "w")) {
    std::fprintf(out, "%ld\n", PeakRssKB());
    std::fclose(out);
  }
  return linesWithErrors == 0 && filesSaved == static_cast<int>(lines.size()) ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// The parent: runs each contender as a process of its own and measures it with wait4.

struct Measure {
  // ok stays false unless the process started, was waited for and exited with code 0; death by a
  // signal also leaves it false.
  double seconds = 0;
  long maxrssKB = 0;
  bool ok = false;
};

Measure Spawn(const std::vector<std::string>& args, bool quiet) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call. posix_spawnp takes char*
  // but doesn't change the text, hence the cast.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Measure m;
  pid_t pid = 0;
  // The clock runs from before the spawn until wait4 returns, so process start-up and exit count
  // for every contender alike.
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
      m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      m.maxrssKB = usage.ru_maxrss;
      m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  return m;
}

std::string workDir;
std::string cuePath;
std::string binPath;
std::string selfPath;
std::uint64_t discBytes = 0;
// Keyed by the contender's display name, which the closing table looks up again, so a name changed
// in a benchmark must be changed there too. The map also sorts the table by name.
std::map<std::string, Measure> results;

void FreshDir(const std::string& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::create_directories(dir);
}

void Report(benchmark::State& state, const std::string& name, const Measure& m, std::uint64_t bytes) {
  if (!m.ok) state.SkipWithError((name + " failed").c_str());
  state.SetIterationTime(m.seconds);
  // Decimal megabytes: 21168000 bytes in 0.5 seconds give 42.3 MB/s.
  state.counters["MB/s"] = bytes / 1e6 / m.seconds;
  state.counters["maxrss_KB"] = static_cast<double>(m.maxrssKB);
  results[name] = m;
}

void Extract(benchmark::State& state, const std::string& name, const char* cache, const char* lines,
             std::uint64_t bytes) {
  for (auto _ : state) {
    const std::string out = workDir + "/out-" + name;
    FreshDir(out);
    const std::string report = workDir + "/peak-" + name;
    // These seven strings become the child's argv, so their number and order must match the argc
    // test and the indices in main.
    Measure m = Spawn({selfPath, "--child", cuePath, out, cache, lines, report}, false);
    if (std::FILE* in = std::fopen(report.c_str(), "r")) {
      // The child's own figure replaces the one from wait4; a report without a number fails the
      // run.
      if (std::fscanf(in, "%ld", &m.maxrssKB) != 1) m.ok = false;
      std::fclose(in);
    }
    // The time was already fixed in Spawn, so this clean-up isn't measured, and the space is free
    // again for the next contender.
    fs::remove_all(out);
    fs::remove(report);
    Report(state, name, m, bytes);
  }
}

void BM_QuillmarCacheOff(benchmark::State& state) {
  Extract(state, "quillmar cache Off", "0", "0,1", discBytes);
}
void BM_QuillmarCacheOn(benchmark::State& state) {
  Extract(state, "quillmar cache On", "20480", "0,1", discBytes);
}
void BM_QuillmarShortTrackOnly(benchmark::State& state) {
  // The byte count must belong to the rows chosen: row 0 is the 120-second track.
  Extract(state, "quillmar short track", "0", "0",
          std::uint64_t{discgen::Seconds(120)} * discgen::kSectorBytes);
}

void BM_QuillmarLongTrackOnly(benchmark::State& state) {
  Extract(state, "quillmar long track", "0", "1",
          std::uint64_t{discgen::Seconds(58 * 60)} * discgen::kSectorBytes);
}

void BM_BchunkWav(benchmark::State& state) {
  for (auto _ : state) {
    const std::string out = workDir + "/out-bchunk";
    FreshDir(out);
    const Measure m = Spawn({"bchunk", "-w", binPath, cuePath, out + "/track"}, true);
    fs::remove_all(out);
    Report(state, "bchunk -w", m, discBytes);
  }
}

void BM_CopyBin(benchmark::State& state) {
  for (auto _ : state) {
    const std::string out = workDir + "/out-copy";
    FreshDir(out);
    const Measure m = Spawn({"cp", binPath, out + "/copy.bin"}, true);
    fs::remove_all(out);
    Report(state, "cp (BIN)", m, discBytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before the benchmark library sees the arguments, so the child never starts any
  // benchmarks.
  if (argc == 7 && std::strcmp(argv[1], "--child") == 0) {
    std::vector<int> lines;
    for (const char* p = argv[5]; *p != '\0';) {
      char* end = nullptr;
      lines.push_back(static_cast<int>(std::strtol(p, &end, 10)));
      // For "0,1" strtol stops at the comma, p steps over it, and the second number ends at the
      // terminating zero. Only digits and single commas may be passed.
      p = *end == ',' ? end + 1 : end;
    }
    return ChildMain(argv[2], argv[3], static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 10)), lines,
                     argv[6]);
  }

  benchmark::Initialize(&argc, argv);
  // An absolute path, so the child starts from the same executable however this one was called.
  selfPath = fs::canonical("/proc/self/exe").string();
  char pattern[] = "/tmp/quillmar-bench-XXXXXX";
  if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
    workDir = std::string(tmp) + "/quillmar-bench-XXXXXX";
  } else {
    workDir = pattern;
  }
  // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated copy;
  // workDir then takes the real name.
  std::vector<char> dirTemplate(workDir.begin(), workDir.end());
  dirTemplate.push_back('\0');
  if (mkdtemp(dirTemplate.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  workDir = dirTemplate.data();

  discgen::WrittenDisc written;
  std::string error;
  if (!discgen::WriteDisc(Disc(), workDir, &written, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    fs::remove_all(workDir);
    return 1;
  }
  cuePath = written.cuePath;
  binPath = written.binPaths.at(0);
  discBytes = fs::file_size(binPath);
  std::printf("disc: %s, %.1f MB in %zu tracks\n", binPath.c_str(), discBytes / 1e6,
              written.layout.tracks.size());

  for (auto* bm : {benchmark::RegisterBenchmark("extract/cp_bin", BM_CopyBin),
                   benchmark::RegisterBenchmark("extract/bchunk_w", BM_BchunkWav),
                   benchmark::RegisterBenchmark("extract/quillmar_cache_off", BM_QuillmarCacheOff),
                   benchmark::RegisterBenchmark("extract/quillmar_cache_on", BM_QuillmarCacheOn),
                   benchmark::RegisterBenchmark("extract/quillmar_short_track", BM_QuillmarShortTrackOnly),
                   benchmark::RegisterBenchmark("extract/quillmar_long_track", BM_QuillmarLongTrackOnly)}) {
    // One iteration is a whole job. Manual time makes the library use the seconds from Report
    // instead of timing the loop, which also creates and deletes directories.
    bm->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The table is relative to the plain copy, so it is printed only if that benchmark ran and
  // succeeded; a filter can leave it out.
  if (const auto copy = results.find("cp (BIN)"); copy != results.end() && copy->second.ok) {
    // Processes started from this one report at least this one's peak as theirs (see PeakRssKB).
    std::printf("\npeak memory floor inherited by bchunk and cp: %ld KB\n", PeakRssKB());
    std::printf("%-24s %10s %10s %14s %12s\n", "contender", "seconds", "MB/s", "rate/copy", "peak KB");
    for (const auto& [name, m] : results) {
      // The single-track runs extract only part of the disc, so their rates need their own byte
      // counts.
      std::uint64_t bytes = discBytes;
      if (name == "quillmar short track")
        bytes = std::uint64_t{discgen::Seconds(120)} * discgen::kSectorBytes;
      if (name == "quillmar long track")
        bytes = std::uint64_t{discgen::Seconds(58 * 60)} * discgen::kSectorBytes;
      // A contender at 300 MB/s beside a copy at 600 MB/s shows 0.50 in the rate/copy column.
      const double copyRate = discBytes / copy->second.seconds;
      const double rate = bytes / m.seconds;
      std::printf("%-24s %10.2f %10.1f %14.2f %12ld\n", name.c_str(), m.seconds, rate / 1e6, rate / copyRate,
                  m.maxrssKB);
    }
  }
  fs::remove_all(workDir);
  return 0;
}
