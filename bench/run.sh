#!/usr/bin/env bash
# Runs every benchmark side by side in one run and writes bench/README.md from what it measured.
#
#   bench/run.sh            Release build in build-bench (QUILLMAR_BENCH_BUILD_DIR), scratch
#                           files in TMPDIR (default /tmp; about 3 GB at the peak), all removed
#                           at the end.
#
#   QUILLMAR_BENCH_MACHINE  words for the machine in the page (default: the shared build machine).
#
# Needs bchunk and GNU time (/usr/bin/time, Debian package "time") besides the build's own
# packages.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILLMAR_BENCH_BUILD_DIR:-build-bench}
readme=bench/README.md
startup_runs=7
rounds=3

command -v bchunk >/dev/null || { echo "bench: bchunk is not installed (apt-get install bchunk)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench: GNU time is not installed (apt-get install time)" >&2; exit 1; }

echo "bench: building (Release) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 2 --target benchmarks quillmar quillmar-robot quillmar-mkdisc demo_disc >/dev/null
bin=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/quillmar-bench-XXXXXX")
# Everything generated lives here and goes, whatever way the script ends.
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

# Arithmetic on decimals.
calc() { awk "BEGIN { printf \"$1\", $2 }"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure NAME COMMAND...: adds the wall seconds and peak memory (KB) of one run of COMMAND to
# $work/NAME.time.
measure() {
  local name=$1
  shift
  /usr/bin/time -a -f '%e %M' -o "$work/$name.time" "$@" >"$work/$name.out" 2>&1 ||
    { echo "bench: $name failed:" >&2; cat "$work/$name.out" >&2; exit 1; }
}
# The fastest run (GNU time counts in hundredths: faster counts as one hundredth), the highest peak.
seconds_of() { awk 'NR == 1 || $1 < best { best = $1 } END { print (best > 0.01 ? best : 0.01) }' "$work/$1.time"; }
peak_of() { awk '$2 > peak { peak = $2 } END { print peak }' "$work/$1.time"; }

# ---------------------------------------------------------------------------------------------
echo "bench: generating the 74-minute and the 1-minute disc"
"$bin/tools/mkdisc/quillmar-mkdisc" -o "$work" -n long "audio 4440s" >/dev/null
"$bin/tools/mkdisc/quillmar-mkdisc" -o "$work" -n short "audio 60s" >/dev/null
long_bytes=$(stat -c %s "$work/long.bin")
short_bytes=$(stat -c %s "$work/short.bin")

# rip NAME DISC CACHE: the whole program (quillmar-robot: the real program on the headless view)
# extracts track 1 of DISC to a fresh C: with the cache On or Off, as a user would from the window.
rip() {
  local name=$1 disc=$2 cache=$3
  local dir="$work/rip-$name"
  mkdir -p "$dir/c"
  {
    [ "$cache" = Off ] && echo "menu 267"
    echo "pick 1012 0"
    echo "select 1004 0"
    echo "click 1001"
    echo "wait-line File saved sucessfully! -t 1200"
    echo "close"
  } >"$dir/script"
  (cd "$dir" && export QUILLMAR_DRIVES="C=$dir/c;E=image:$work/$disc.cue" &&
    measure "$name" "$bin/quillmar-robot" "$dir/script")
  local bytes
  bytes=$(stat -c %s "$work/$disc.bin")
  [ "$(stat -c %s "$dir/c/TRACK01.WAV")" -eq $((bytes + 44)) ] ||
    { echo "bench: $name wrote a file of the wrong size" >&2; exit 1; }
  rm -rf "$dir"
}

# Rounds of every contender in turn, so that what else the machine does falls on all of them.
for round in $(seq "$rounds"); do
  echo "bench: extraction of the 74-minute disc, round $round of $rounds"
  mkdir -p "$work/copy" "$work/bchunk"
  measure cp cp "$work/long.bin" "$work/copy/long.bin"
  rm -rf "$work/copy"
  measure bchunk bchunk -w "$work/long.bin" "$work/long.cue" "$work/bchunk/track"
  rm -rf "$work/bchunk"
  rip off long Off
  rip on long On
  rip short short Off
done

rate() { calc "%.0f" "$1 / 1e6 / $(seconds_of "$2")"; }
ratio() { calc "%.2f" "$(seconds_of "$2") / $(seconds_of "$1")"; }  # ratio NAME REFERENCE: rate of NAME over REFERENCE's
extract_row() {
  local label=$1 name=$2
  printf '| %s | %s | %s | %s | %s |\n' "$label" "$(seconds_of "$name")" "$(rate "$long_bytes" "$name")" \
    "$(ratio "$name" cp)" "$(ratio "$name" bchunk)"
}

# ---------------------------------------------------------------------------------------------
echo "bench: the extraction job alone (bench/extract)"
"$bin/bench/extract/bench_extract" >"$work/job.out" 2>&1 ||
  { cat "$work/job.out" >&2; exit 1; }
job_table=$(sed -n '/^contender /,$p' "$work/job.out")
job_floor=$(sed -n 's/^peak memory floor inherited by bchunk and cp: \([0-9]*\) KB$/\1/p' "$work/job.out")

echo "bench: Read Long against buffered reads (bench/readlong)"
"$bin/bench/readlong/bench_readlong" 74 >"$work/readlong.out" 2>&1 || { cat "$work/readlong.out" >&2; exit 1; }
plain_line=$(grep '^plain buffered reads:' "$work/readlong.out")
readl_line=$(grep '^Read Long,' "$work/readlong.out")
readl_ratio=$(sed -n 's/^ratio driver\/plain: //p' "$work/readlong.out")
mbs_of() { sed -n 's/.*: *\([0-9.]*\) MB\/s.*/\1/p' <<<"$1"; }
speed_of() { sed -n 's/.*(\([0-9]*\)x audio speed).*/\1/p' <<<"$1"; }

echo "bench: the conversions against memcpy (bench/convert)"
"$bin/bench/convert/bench_convert" --benchmark_format=csv >"$work/convert.csv" 2>"$work/convert.err" ||
  { cat "$work/convert.err" >&2; exit 1; }
# bytes_per_second is the sixth column of the CSV, the benchmark's name the first.
bps_of() { awk -F, -v n="\"$1\"" '$1 == n { printf "%.0f", $6 }' "$work/convert.csv"; }
memcpy_bps=$(bps_of BM_Memcpy)
convert_row() {
  local label=$1 name=$2 bps
  bps=$(bps_of "$name")
  printf '| %s | %s | %s |\n' "$label" "$(calc "%.0f" "$bps / 1e6")" "$(calc "%.3f" "$bps / $memcpy_bps")"
}

# ---------------------------------------------------------------------------------------------
echo "bench: start-up to the first shown window ($startup_runs runs)"
mkdir -p "$work/startup/c"
: >"$work/startup/launch"
: >"$work/startup/exec"
for _ in $(seq "$startup_runs"); do
  t0=$(date +%s.%N)
  (cd "$work/startup" && QT_QPA_PLATFORM=offscreen QUILLMAR_REPORT_SHOWN=1 QUILLMAR_CLOSE_AFTER_MS=300 \
    QUILLMAR_DRIVES="C=$work/startup/c;E=image:$bin/demo/demo.cue" \
    "$bin/quillmar" >/dev/null 2>"$work/startup/err") ||
    { cat "$work/startup/err" >&2; exit 1; }
  line=$(grep 'main window shown' "$work/startup/err")
  sed -n 's/.*shown \([0-9]*\) ms after process start.*/\1/p' <<<"$line" >>"$work/startup/exec"
  shown=$(sed -n 's/.*wall clock \([0-9.]*\)).*/\1/p' <<<"$line")
  calc "%.1f\n" "($shown - $t0) * 1000" >>"$work/startup/launch"
done
startup_launch=$(median <"$work/startup/launch")
startup_exec=$(median <"$work/startup/exec")
startup_all=$(paste -sd' ' "$work/startup/launch")

# ---------------------------------------------------------------------------------------------
when=$(date -u '+%Y-%m-%d %H:%M UTC')
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
memory=$(awk '/^MemTotal:/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)
disk=$(df -T "$work" | awk 'NR == 2 { print $2 " on " $1 }')
machine=${QUILLMAR_BENCH_MACHINE:-"a shared build machine, 2 of its cores for this work while other builds ran beside it"}
compiler=$(c++ --version | head -n 1)
kernel=$(uname -r)

cat >"$readme" <<EOF
# Benchmarks

Run on demand, not by the test command: \`bench/run.sh\` builds the Release configuration and the
\`benchmarks\` target, runs everything below side by side in one run, and writes this page. Every
disc is generated (tools/mkdisc) in a scratch directory and removed at the end. Set
\`QUILLMAR_BENCH_MACHINE\` to describe another machine than the one below.

| last run | $when |
|---|---|
| machine | $machine |
| processors visible | $(nproc), $cpu |
| memory | $memory |
| scratch disk | $disk |
| system | Linux $kernel, $compiler |

Figures from a shared machine swing from run to run; the ratios measured side by side in one run
are what to compare.

## Extraction of a 74-minute disc

One generated disc of one 74-minute audio track ($(calc "%.0f" "$long_bytes / 1e6") MB of CUE/BIN, in the page cache
after generation). Each contender is a process of its own, timed and measured by GNU time, in
$rounds rounds of all of them in turn; the table gives each one's fastest round:

- \`cp\` of the BIN file: the physical limit (the file system may copy inside the kernel);
- \`bchunk -w\`: the peer tool, BIN/CUE to WAV;
- Quillmar: the whole program (\`quillmar-robot\`, the real program on the headless view) picks
  C:, selects the track and presses Extract, WAV 16 bit 44100 Hz, 27 sectors per transfer, with
  the cache Off and On; its time includes starting and closing the program.

| contender | seconds | MB/s | rate / cp | rate / bchunk |
|---|---|---|---|---|
$(extract_row "cp of the BIN file" cp)
$(extract_row "bchunk -w" bchunk)
$(extract_row "Quillmar, cache Off" off)
$(extract_row "Quillmar, cache On (write-through, no cache)" on)

With the cache On every block of 27 sectors is written through to the disk before the next is
read; with it Off the page cache takes the writes, as it does for \`bchunk\` and \`cp\`.

## Peak memory by track length

The whole program's peak resident memory (GNU time's maximum RSS of \`quillmar-robot\`) while it
extracts one track, cache Off, the highest of its $rounds rounds:

| track | peak memory |
|---|---|
| 1 minute ($(calc "%.1f" "$short_bytes / 1e6") MB) | $(calc "%.1f" "$(peak_of short) / 1024") MB |
| 74 minutes ($(calc "%.0f" "$long_bytes / 1e6") MB) | $(calc "%.1f" "$(peak_of off) / 1024") MB |

It does not grow with the track: the job holds three buffers of 27 x 2352 bytes, whatever the
track's length.

## The extraction job alone (bench/extract)

\`bench/extract/bench_extract\` (also \`bench/extract/run.sh\`) generates its own 635 MB disc (a
2-minute and a 58-minute track, one BIN file) and measures, as separate processes, the extraction
job alone (\`Extract_Thread\` through a headless dialog, the real driver on the image, WAV 16 bit
44100 Hz, 27 sectors per transfer) with the cache Off and On and each track alone, \`bchunk -w\`
and \`cp\` of the BIN file. Throughput is the disc's bytes over the wall time of the process;
"rate/copy" is the ratio to the copy. Peak memory is the job's own high-water mark (\`VmHWM\`);
\`bchunk\` and \`cp\` show the launcher's floor ($job_floor KB in this run), which the kernel carries
into a child's \`ru_maxrss\` across exec. This run:

\`\`\`
$job_table
\`\`\`

Earlier runs on the same machine (Release build, the BIN in the page cache after generation):

| contender | run 1 MB/s | run 2 MB/s | peak memory |
|---|---|---|---|
| cp of the BIN file | 704 | 3198 | (floor 6.0 MB) |
| bchunk -w | 681 | 670 | (floor 6.0 MB) |
| Quillmar, cache Off | 843 | 907 | 5.9 MB |
| Quillmar, cache On (write-through, no cache) | 90 | 158 | 5.9 MB |
| Quillmar, the 58-minute track alone | 472 | 963 | 5.9 MB |
| Quillmar, the 2-minute track alone | 561 | 577 | 5.9 MB |

## Read Long against buffered reads (bench/readlong)

\`bench/readlong/bench_readlong 74\`: the whole 74-minute disc read through the driver with Read
Long, 27 sectors a request, as the extraction loop reads it, against reading its BIN file with
plain buffered reads of 1 MiB (the limit of the page cache); best of three rounds each.

| reader | MB/s | times the audio rate |
|---|---|---|
| plain buffered reads | $(mbs_of "$plain_line") | $(speed_of "$plain_line") |
| Read Long, 27 sectors a request | $(mbs_of "$readl_line") | $(speed_of "$readl_line") |

Read Long reaches $readl_ratio of the plain reads.

## Sample conversions against memcpy (bench/convert)

\`bench/convert/bench_convert\` (Google Benchmark): one 27-sector block of random samples at a
time, against \`memcpy\` of the same input bytes; throughput in input bytes.

| conversion | MB/s of input | rate / memcpy |
|---|---|---|
$(convert_row "memcpy of the block" BM_Memcpy)
$(convert_row "16 bit, 22050 Hz" BM_Convert/bits:16/rate:22050)
$(convert_row "8 bit, 44100 Hz" BM_Convert/bits:8/rate:44100)
$(convert_row "8 bit, 22050 Hz" BM_Convert/bits:8/rate:22050)

## Start-up to the first shown window

The real \`quillmar\` on Qt's offscreen platform with the demo disc in E:, started $startup_runs times; the
view's \`QUILLMAR_REPORT_SHOWN\` hook reports when the window system first exposes the main
window, and \`QUILLMAR_CLOSE_AFTER_MS\` closes it again.

| measured from | median |
|---|---|
| the launch by the script | $startup_launch ms |
| the process's start as the kernel records it | $startup_exec ms |

The kernel keeps a process's start in ticks of 10 ms, rounded down, so the second figure may read
up to 10 ms longer than the first. The runs from the launch, in order: $startup_all ms.
EOF

# ---------------------------------------------------------------------------------------------
# Careful reads: a cdio: drive (the real drive's code on libcdio's own reading of the image) with
# paranoia on and off, against cd-paranoia on the same image. Self-contained: its own disc, its
# own timing, its own section appended to the page.
careful_reads_section() {
  if ! command -v cd-paranoia >/dev/null; then
    echo "bench: cd-paranoia is not installed (apt-get install cd-paranoia); no careful-read section" >&2
    return 0
  fi
  local dir="$work/careful" minutes=20 runs=3
  mkdir -p "$dir"
  echo "bench: careful reads of a $minutes-minute disc ($runs rounds)"
  "$bin/tools/mkdisc/quillmar-mkdisc" -o "$dir" -n careful "audio $((minutes * 60))s" >/dev/null
  local bytes
  bytes=$(stat -c %s "$dir/careful.bin")
  # best NAME COMMAND...: the fastest wall time of the runs, in seconds, into $dir/NAME.best.
  best() {
    local name=$1 t0 t1 s
    shift
    for _ in $(seq "$runs"); do
      t0=$(date +%s.%N)
      "$@" >"$dir/$name.out" 2>&1 || { echo "bench: $name failed:" >&2; cat "$dir/$name.out" >&2; exit 1; }
      t1=$(date +%s.%N)
      s=$(awk "BEGIN { print $t1 - $t0 }")
      if [ ! -f "$dir/$name.best" ] || awk "BEGIN { exit !($s < $(cat "$dir/$name.best")) }"; then
        echo "$s" >"$dir/$name.best"
      fi
    done
  }
  # quillmar_rip KIND OPTIONS: the whole program extracts the track from a KIND: drive.
  quillmar_rip() {
    rm -rf "$dir/c" && mkdir -p "$dir/c"
    printf 'pick 1012 0\nselect 1004 0\nclick 1001\nwait-line File saved sucessfully! -t 1200\nclose\n' >"$dir/script"
    (cd "$dir" && QUILLMAR_DRIVES="C=$dir/c;E=$1:$dir/careful.cue${2:+,$2}" "$bin/quillmar-robot" "$dir/script") &&
      [ "$(stat -c %s "$dir/c/TRACK01.WAV")" -eq $((bytes + 44)) ]
  }
  best cdparanoia cd-paranoia -q -d "$dir/careful.cue" -w 1 "$dir/cdparanoia.wav"
  best cdparanoia_z cd-paranoia -q -Z -d "$dir/careful.cue" -w 1 "$dir/cdparanoia.wav"
  best on quillmar_rip cdio ""
  best off quillmar_rip cdio "paranoia=off"
  best image quillmar_rip image ""
  rm -rf "$dir/c" "$dir/cdparanoia.wav"
  row() {
    local s
    s=$(cat "$dir/$2.best")
    printf '| %s | %.2f | %.0f |\n' "$1" "$s" "$(awk "BEGIN { print $bytes / 1e6 / $s }")"
  }
  cat >>"$readme" <<EOF

## Careful reads on a cdio: drive (libcdio-paranoia)

One generated disc of one $minutes-minute audio track ($(awk "BEGIN { printf \"%.0f\", $bytes / 1e6 }") MB of one-file BIN/CUE, in the
page cache). Quillmar reads it through a \`cdio:\` drive, the real drive's code on libcdio's own
reading of the image: the whole program (\`quillmar-robot\`) extracts the track to WAV with
careful reads on (the default) and off (\`paranoia=off\`, one read a sector); its time includes
starting and closing the program. \`cd-paranoia\` reads the same image to a WAV file, in its full
mode and with \`-Z\` (no checks). Fastest of $runs runs each, this run:

| contender | seconds | MB/s |
|---|---|---|
$(row "cd-paranoia" cdparanoia)
$(row "cd-paranoia -Z (no checks)" cdparanoia_z)
$(row "Quillmar, cdio: drive, paranoia on" on)
$(row "Quillmar, cdio: drive, paranoia=off" off)
$(row "Quillmar, image: drive (the image reader, for comparison)" image)

On an image every read agrees, so this is the cost of paranoia's bookkeeping alone; on a real
drive paranoia reads each sector at least twice, and the drive's own speed decides.
EOF
}
careful_reads_section

echo "bench: wrote $readme"
