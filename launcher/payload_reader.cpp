// The payload stream reader: inflates the zlib stream appended to the
// launcher's own executable, chunk by chunk, straight into the callers' buffers.
#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "payload/records.h"
#include "payload/rules.h"
#include "state.h"

using namespace plat;

namespace kelvast::launcher {

namespace {

struct PayloadReader {
  z_stream stream;
  crt::FILE* file;
  std::uint32_t total;      // compressed bytes between the stub and the trailer
  std::uint32_t remaining;  // compressed bytes not yet read from the file
  std::uint32_t fill;       // valid bytes in the input buffer
  std::uint32_t position;   // next input byte that inflate has not consumed
  bool inflating;           // inflateInit was called and inflateEnd not yet
  bool ended;               // inflate reported the end of the stream
  unsigned char input[kChunkSize];
};

PayloadReader reader;

[[noreturn]] void Damaged() { throw CError(ERROR_FILE_CORRUPT); }

// A failed read where no system call has said why is the end of the file.
[[noreturn]] void ReadFailed() {
  if (GetLastError() == ERROR_SUCCESS) {
    SetLastError(ERROR_HANDLE_EOF);
  }
  throw CError(0);
}

// Reads the next chunk of compressed bytes and moves the progress bar.
void Refill() {
  CheckTerminationRequest();  // once per chunk: a request stops the extraction here
  reader.position = 0;
  reader.fill = 0;
  const std::uint32_t n = reader.remaining < kChunkSize ? reader.remaining : kChunkSize;
  if (n == 0) {
    // The stream is over before the records are: no call failed, the data ended.
    SetLastError(ERROR_HANDLE_EOF);
    throw CError(0);
  }
  SetLastError(ERROR_SUCCESS);
  if (crt::fread(reader.input, n, 1, reader.file) != 1) {
    ReadFailed();
  }
  reader.fill = n;
  reader.remaining -= n;
  const std::uint64_t done = reader.total - reader.remaining;
  SetProgress(static_cast<unsigned>(done * 100 / reader.total));
}

// Runs inflate once on what is left of the input buffer.
int InflateStep() {
  reader.stream.next_in = reader.input + reader.position;
  reader.stream.avail_in = reader.fill - reader.position;
  const int result = inflate(&reader.stream, Z_SYNC_FLUSH);
  if (result == Z_MEM_ERROR) {
    throw CError(ERROR_NOT_ENOUGH_MEMORY);  // the window could not be had
  }
  if (result < 0 || result == Z_NEED_DICT) {
    Damaged();
  }
  reader.position = reader.fill - reader.stream.avail_in;
  if (result == Z_STREAM_END) {
    reader.ended = true;
  }
  return result;
}

}  // namespace

namespace state {
void ResetPayloadReader() {
  if (reader.inflating) {
    inflateEnd(&reader.stream);
  }
  if (reader.file != nullptr) {
    crt::fclose(reader.file);
  }
  std::memset(&reader.stream, 0, sizeof reader.stream);
  reader.file = nullptr;
  reader.total = reader.remaining = reader.fill = reader.position = 0;
  reader.inflating = reader.ended = false;
}
}  // namespace state

ReaderState GetReaderState() {
  return {reader.file != nullptr, reader.total, reader.remaining, reader.fill, reader.position};
}

void OpenPayload(HINSTANCE instance) {
  char path[kPathSize];
  path[0] = '\0';
  const DWORD pathLength = GetModuleFileNameA(instance, path, sizeof path);
  if (pathLength == 0 && GetLastError() != ERROR_SUCCESS) {
    throw CError(0);
  }
  if (pathLength == 0 || pathLength >= sizeof path) {
    // The path was cut to fit: a cut path names some other file, never ours.
    throw CError(ERROR_FILENAME_EXCED_RANGE);
  }
  reader.file = crt::fopen(path, "rb");
  if (reader.file == nullptr) {
    throw CError(0);
  }
  SetLastError(ERROR_SUCCESS);
  crt::fseek(reader.file, 0, SEEK_END);
  const long length = crt::ftell(reader.file);
  if (length >= 0 && length < 4) {
    SetLastError(ERROR_HANDLE_EOF);  // the file ends before a trailer could
    throw CError(0);
  }
  crt::fseek(reader.file, length - 4, SEEK_SET);
  unsigned char trailer[4];
  if (length < 0 || crt::fread(trailer, sizeof trailer, 1, reader.file) != 1) {
    ReadFailed();
  }
  if (length - 4 > static_cast<long>(payload::kMaxFileSize)) {
    Damaged();  // positions are signed 32-bit values
  }
  const std::uint32_t stub = payload::GetLe32(trailer);
  // A stub beyond the trailer leaves no compressed bytes: the first read fails.
  const std::uint32_t end = static_cast<std::uint32_t>(length - 4);
  crt::fseek(reader.file, static_cast<long>(stub), SEEK_SET);
  reader.total = stub <= end ? end - stub : 0;
  reader.remaining = reader.total;
  reader.fill = reader.position = 0;
  reader.ended = false;
  std::memset(&reader.stream, 0, sizeof reader.stream);
  // zlib's working memory comes from the system's fixed blocks, like the copy
  // buffer.
  reader.stream.zalloc = &LocalAllocForC;
  reader.stream.zfree = &LocalFreeForC;
  const int started = inflateInit(&reader.stream);
  if (started != Z_OK) {
    // Nothing to end: a failed start releases what it took.
    throw CError(started == Z_MEM_ERROR ? ERROR_NOT_ENOUGH_MEMORY : ERROR_FILE_CORRUPT);
  }
  reader.inflating = true;
}

void ReadPayload(void* destination, DWORD count) {
  reader.stream.next_out = static_cast<Bytef*>(destination);
  reader.stream.avail_out = count;
  while (reader.stream.avail_out != 0) {
    if (reader.ended) {
      // The stream is over and cannot deliver the bytes still needed.
      Damaged();
    }
    if (reader.position == reader.fill) {
      Refill();
    }
    InflateStep();
  }
}

void ReadPayloadString(char* destination, std::size_t size) {
  for (std::size_t index = 0; index < size; ++index) {
    ReadPayload(destination + index, 1);
    if (destination[index] == '\0') {
      return;
    }
  }
  // Longer than its buffer: keep the buffer a string and refuse the payload.
  if (size != 0) {
    destination[size - 1] = '\0';
  }
  Damaged();
}

void ReadRecordMagic() {
  unsigned char bytes[4];
  ReadPayload(bytes, sizeof bytes);
  if (payload::GetLe32(bytes) != payload::kRecordMagic) {
    Damaged();
  }
}

void ReadPayloadHeader() {
  ReadRecordMagic();
  ReadPayloadString(state::command, sizeof state::command);
  // Only "%s" (at most three) and "%%" may reach the formatter.
  if (!payload::IsValidTemplate(state::command)) {
    Damaged();
  }
}

void FinishPayload() {
  unsigned char scratch[64];
  while (!reader.ended) {
    if (reader.position == reader.fill) {
      if (reader.remaining == 0) {
        Damaged();  // the stream does not end
      }
      Refill();
    }
    reader.stream.next_out = scratch;
    reader.stream.avail_out = sizeof scratch;
    InflateStep();
    if (reader.stream.avail_out != sizeof scratch) {
      Damaged();  // bytes behind the end record
    }
  }
  if (reader.position != reader.fill || reader.remaining != 0) {
    Damaged();  // compressed bytes behind the end of the stream
  }
}

void ClosePayload() {
  if (reader.inflating) {
    inflateEnd(&reader.stream);
    reader.inflating = false;
  }
  if (reader.file != nullptr) {
    crt::fclose(reader.file);
    reader.file = nullptr;
  }
}

}  // namespace kelvast::launcher
