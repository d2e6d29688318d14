// The proof of a rip in the job: started with the drive's facts when the drive says a rip from
// it is verified, the checksums fed by the block loop, each track's verdict after its
// "File saved sucessfully!", and what the proof log and the cue sheet need at the end.
#include <cstdio>
#include <cstring>

#include "extract/job.h"
#include "resources/resources.h"

namespace {

constexpr std::uint8_t kControlDataTrack = 0x40;

}  // namespace

void StartRipProof(ExtractionJob& job) {
  job.proof.reset();
  DriveFacts facts{};
  // A driver that does not know the request (0xFF03) knows of no verification either.
  if (QueryDriveFacts(DriveHandle, &facts) != NO_ERROR || facts.Verify == 0) return;
  auto proof = std::make_unique<RipProof>();
  proof->Drive = facts;
  proof->BitsPerSample = job.bitsPerSample;
  proof->SampleRate = job.sampleRate;
  proof->Wav = job.outputFormat == 1;
  const auto lines = static_cast<ULONG>(
      SHORT1FROMMR(WinSendDlgItemMsg(job.dialog, IDC_TRACKLIST, LM_QUERYITEMCOUNT, MPVOID, MPVOID)));
  proof->Toc = TocFromTrackTable(lines);
  proof->IdsKnown = ComputeDiscIds(proof->Toc, &proof->Ids);
  if (proof->IdsKnown) proof->Lookup = StartArLookup(proof->Ids);
  job.proof = std::move(proof);
}

void StartTrackProof(ExtractionJob& job, std::uint8_t track) {
  if (!job.proof) return;
  RipProof& proof = *job.proof;
  const int line = track - 1;
  const TrackRecord& record = TrackTable[line];
  TrackProof& t = proof.Tracks[line];
  t = TrackProof{};
  t.Number = line < proof.Toc.Count ? proof.Toc.Number[line] : track;
  t.BegSec = record.BegSec;
  t.EndSec = record.EndSec;
  t.Data = (record.Control & kControlDataTrack) != 0;
  std::memcpy(t.FileName, job.fileName, sizeof t.FileName);
  // AccurateRip's first and last tracks are the disc's first and its last audio track.
  int lastAudio = -1;
  for (int i = 0; i < proof.Toc.Count; ++i) lastAudio = proof.Toc.Data[i] ? lastAudio : i;
  const std::uint32_t audioEnd =
      proof.IdsKnown && record.EndSec > proof.Ids.AudioLeadOut && proof.Ids.AudioLeadOut > record.BegSec
          ? proof.Ids.AudioLeadOut
          : record.EndSec;
  StartTrackChecksums(&t.Sums, (audioEnd - record.BegSec) * SAMPLES_PER_SECTOR, line == 0, line == lastAudio);
  // What the offset shifted in from outside the disc's sectors reads as zeros.
  const std::int32_t offset = proof.Drive.ReadOffset;
  if (offset < 0 && record.BegSec == 0) t.ZerosAtStart = static_cast<std::uint32_t>(-offset);
  if (offset > 0 && line + 1 == proof.Toc.Count && proof.Drive.Overread == 0)
    t.ZerosAtEnd = static_cast<std::uint32_t>(offset);
}

void AddProofSamples(ExtractionJob& job, std::uint8_t track, std::uint32_t sectors) {
  if (!job.proof) return;
  AddTrackSamples(&job.proof->Tracks[track - 1].Sums, job.readBuffer.get(), sectors * RAW_SECTOR_SIZE);
}

void ReportTrackVerdict(ExtractionJob& job, std::uint8_t track) {
  if (!job.proof) return;
  RipProof& proof = *job.proof;
  TrackProof& t = proof.Tracks[track - 1];
  t.Saved = true;
  t.ReadsRc = QueryReadReport(DriveHandle, t.BegSec, t.EndSec, &t.Reads);
  t.FactsRc = QueryTrackFacts(DriveHandle, t.Number, &t.Facts);
  if (t.Data) {
    t.Verdict.Kind = TrackVerdict::kDataTrack;
  } else if (!proof.IdsKnown || !proof.Lookup) {
    t.Verdict.Kind = TrackVerdict::kNoAnswer;
    t.Verdict.Why = ArAnswer::kMalformed;
  } else {
    t.Verdict =
        JudgeTrack(AwaitArLookup(*proof.Lookup), proof.Ids, static_cast<std::uint32_t>(track - 1), t.Sums);
  }
  char text[96];
  FormatVerdict(t.Verdict, text, sizeof text);
  PostAndLog(job.dialog, text);
}
