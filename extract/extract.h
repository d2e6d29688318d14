// Track extraction: the job, the sector reading loop, the output formats and the window's
// extraction mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"
#include "platform/pm.h"

#pragma pack(push, 1)
struct WavHeader {
  char RiffId[4];  // "RIFF"
  std::uint32_t RiffSize;
  char WaveId[4];           // "WAVE"
  char FmtId[4];            // "fmt "
  std::uint32_t FmtSize;    // 16
  std::uint16_t FormatTag;  // 1
  std::uint16_t Channels;
  std::uint32_t SampleRate;
  std::uint32_t ByteRate;
  std::uint16_t BlockAlign;
  std::uint16_t BitsPerSample;
  char DataId[4];  // "data"
  std::uint32_t DataSize;
};
#pragma pack(pop)
static_assert(sizeof(WavHeader) == 44);

std::uint32_t OutputBytesPerSector(std::uint8_t bitsPerSample, std::uint32_t sampleRate);
std::uint32_t OutputDataSize(std::uint8_t bitsPerSample, std::uint32_t sampleRate, std::uint32_t sizeBytes);
WavHeader MakeWavHeader(std::uint8_t channels, std::uint32_t sampleRate, std::uint8_t bitsPerSample,
                        std::uint32_t outputDataSize);
// Converts n raw sectors; returns where the output is (the input itself for 16 bit/44100) and
// its length in *outLen.
const std::uint8_t* ConvertBlock(std::uint8_t bitsPerSample, std::uint32_t sampleRate, std::uint8_t* input,
                                 std::uint32_t sectors, std::uint8_t* work, std::uint8_t* output8,
                                 std::uint32_t* outLen);

void EnterExtractionMode(HWND* threadArg);
[[noreturn]] void LeaveExtractionMode(HWND* threadArg);

void Extract_Thread(std::uintptr_t arg);

// For the program's end, once the main window and its queue are gone: a running job stops at
// its next block, removes the file it has not finished and ends; waited for a bounded time.
void EndExtractionAtExit();

// How the job allocates its transfer buffers (std::malloc unless replaced; they are released
// with std::free). Tests replace it to make an allocation fail; nullptr restores the default.
using TransferBufferAllocator = void* (*)(std::size_t size);
void SetTransferBufferAllocator(TransferBufferAllocator allocator);
