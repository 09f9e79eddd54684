/*
 * Inflates a launcher file's compressed bytes straight from the file, reading a new chunk only
 * when zlib has used up the last one, and hands out exact amounts of inflated data. Read and
 * Finish drive Step until their output is filled or the stream ends. Fail turns each fault into a
 * FormatFault placed at the file offset of the first compressed byte that inflate has not taken.
 */
#include "payload_inflater.h"

#include <algorithm>
#include <cerrno>

#include "launcher_file.h"
#include "payload/records.h"
#include "tool_files.h"

namespace kelvast::pack {

namespace rules = kelvast::payload;
using Place = FormatFault::Place;

Inflater::Inflater(std::FILE* file, std::uint64_t start, std::uint64_t compressed, std::string where)
    : file_(file), start_(start), size_(compressed), left_(compressed), where_(std::move(where)), input_(kIoChunk) {
  // inflateInit expects a zlib header and trailer, so a wrong Adler-32 at the end shows up as a
  // negative return code in Step.
  if (inflateInit(&stream_) != Z_OK) {
    throw ToolError("cannot set up zlib");
  }
}

void Inflater::Read(void* destination, std::size_t size) {
  stream_.next_out = static_cast<Bytef*>(destination);
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0) {
    if (ended_) {
      Fail("the zlib stream ends before its records do");
    }
    Step();
  }
  produced_ += size;
}

void Inflater::Finish() {
  unsigned char scratch[256];
  while (!ended_) {
    stream_.next_out = scratch;
    stream_.avail_out = sizeof scratch;
    Step();
    // Any inflated byte here lies beyond the end record, and the fault is placed at its payload
    // offset.
    if (stream_.avail_out != sizeof scratch) {
      throw FormatFault(where_, "the zlib stream holds data after the end record", Place::kPayload, produced_);
    }
  }
  // Counts compressed bytes that were neither read from the file nor taken by inflate; there must
  // be none.
  const std::uint64_t extra = left_ + stream_.avail_in;
  if (extra != 0) {
    Fail(std::to_string(extra) + " bytes lie between the end of the zlib stream and the trailer");
  }
}

void Inflater::Step() {
  if (stream_.avail_in == 0) {
    if (left_ == 0) {
      Fail("the zlib stream is cut short (the file ends before the stream does)");
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, input_.size()));
    if (std::fread(input_.data(), 1, n, file_) != n) {
      throw ToolError(where_ + "cannot read the payload: " + SystemReason(errno));
    }
    left_ -= n;
    stream_.next_in = input_.data();
    stream_.avail_in = static_cast<uInt>(n);
  }
  const int rc = inflate(&stream_, Z_SYNC_FLUSH);
  if (rc == Z_STREAM_END) {
    ended_ = true;
  } else if (rc == Z_NEED_DICT) {
    Fail("the zlib stream asks for a preset dictionary");
  } else if (rc < 0 && rc != Z_BUF_ERROR) {
    Fail(std::string("damaged zlib stream (") + (stream_.msg != nullptr ? stream_.msg : "zlib error") + ")");
  }
}

void Inflater::Fail(const std::string& why) const {
  // For example, a 500-byte stream at offset 1000, all of it read, with 20 bytes still in the
  // buffer, is placed at offset 1480.
  throw FormatFault(where_, why, Place::kFile, start_ + (size_ - left_) - stream_.avail_in);
}

std::uint32_t ReadWord(Inflater& z) {
  unsigned char b[4];
  z.Read(b, 4);
  return rules::GetLe32(b);
}

std::string ReadText(Inflater& z, std::size_t limit, const std::string& what, const std::string& where) {
  const std::uint64_t at = z.Produced();
  std::string text;
  for (;;) {
    char c;
    z.Read(&c, 1);
    if (c == '\0') {
      return text;
    }
    text.push_back(c);
    // limit counts the NUL. With limit 4, "abc" ends fine, but a fourth character throws, and the
    // fault is placed at the text's start.
    if (text.size() >= limit) {
      throw FormatFault(where, what + " is longer than " + std::to_string(limit - 1) + " characters", Place::kPayload,
                        at);
    }
  }
}

}  // namespace kelvast::pack
