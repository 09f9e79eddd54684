/*
 * Drives the payload reader step by step to pin its chunked reading. It checks one progress
 * message per refill, carrying the truncated share of the compressed size read so far. It also
 * checks the reader's counters after the final Adler-32, requests at and across a chunk boundary,
 * and how strings land in fixed buffers. Progress cases build stored streams of exact lengths, so
 * every refill's size is known in advance.
 */
#include <cstring>
#include <ostream>
#include <string>

#include "fixture.h"

namespace launcher_test {
namespace {

namespace kl = kelvast::launcher;

struct ProgressCase {
  std::size_t compressed;          // C
  std::vector<unsigned> progress;  // one value per refill
  std::uint32_t lastChunk;         // bytes read by the last refill
  friend void PrintTo(const ProgressCase& c, std::ostream* out) { *out << "C=" << c.compressed; }
};

class ProgressTest : public LauncherTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressTest, OneMessagePerChunkWithTheTruncatedShare) {
  const ProgressCase& c = GetParam();
  // The stream is built to exactly C bytes, so the refill sizes follow from C alone.
  const std::string records = RecordsForStoredLength(c.compressed, "/bin/true");
  const std::string stream = Stored(records);
  ASSERT_EQ(stream.size(), c.compressed);
  UseLauncherFile(stream);
  kl::OpenProgressWindow(nullptr);
  plat::testing::ClearEvents();

  // The same order the launcher uses: open, header, work folder, files, trailing check value,
  // close.
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  kl::CreateWorkFolder();
  kl::ExtractFiles();
  kl::FinishPayload();  // reads up to the Adler-32 at the very end
  const kl::ReaderState state = kl::GetReaderState();
  // Every compressed byte is consumed: nothing remains, and the last buffer is read to its end.
  EXPECT_EQ(state.total, c.compressed);
  EXPECT_EQ(state.remaining, 0u);
  EXPECT_EQ(state.fill, c.lastChunk);
  EXPECT_EQ(state.position, state.fill);
  kl::ClosePayload();

  EXPECT_EQ(ProgressValues(), c.progress);
  // The file record head is 13 bytes for "data", so content starts at 14 + 13 = 27 and is 35 bytes
  // shorter than the records.
  const std::string content = ReadFile(WorkFolder() / "data");
  // header record 14 bytes, file record 13 + content, end record 8
  ASSERT_EQ(content.size(), records.size() - 35);
  EXPECT_EQ(content, records.substr(27, content.size()));
}

// Each refill reads at most 128000 bytes and reports floor(read × 100 / C). For C = 2259066 the
// first gives 12800000 / 2259066 = 5, and 17 full chunks leave 83066 bytes for an eighteenth
// refill at 100. C = 128001 gives 99, then one byte and 100.
INSTANTIATE_TEST_SUITE_P(Chunks, ProgressTest,
                         ::testing::Values(ProgressCase{2259066,
                                                        {5, 11, 16, 22, 28, 33, 39, 45, 50, 56, 62, 67, 73, 79, 84, 90,
                                                         96, 100},
                                                        83066},
                                           ProgressCase{128000, {100}, 128000}, ProgressCase{128001, {99, 100}, 1}));

using ReaderTest = LauncherTest;

// 300000 bytes in stored blocks of 65535: the compressed place of inflated byte
// i is 2 + 5 * (i / 65535 + 1) + i, so byte 127987 is the last of chunk one.
class ChunkEdgeTest : public LauncherTest {
 protected:
  void SetUp() override {
    LauncherTest::SetUp();
    data_ = Bytes(300000, 7);
    // Five stored blocks: 2 + 5 × 5 + 300000 + 4 = 300031.
    UseLauncherFile(Stored(data_));  // C = 300031
    kl::OpenProgressWindow(nullptr);
    // Cleared after the window opens, so only the reads' progress is seen.
    plat::testing::ClearEvents();
    kl::OpenPayload(nullptr);
  }
  std::string data_;
};

TEST_F(ChunkEdgeTest, RequestEndingAtAChunkEndRefillsFirstOnTheNextRequest) {
  // Byte 127987 sits at 2 + 5 × 2 + 127987 = 127999, the last of the first 128000-byte chunk,
  // giving 128000 × 100 / 300031 = 42.
  std::string first(127988, '\0');
  kl::ReadPayload(first.data(), static_cast<plat::DWORD>(first.size()));
  EXPECT_EQ(first, data_.substr(0, first.size()));
  EXPECT_EQ(ProgressValues(), std::vector<unsigned>{42});
  kl::ReaderState state = kl::GetReaderState();
  EXPECT_EQ(state.fill, 128000u);
  EXPECT_EQ(state.position, 128000u);

  char next = 0;
  // Byte 127988 sits at compressed offset 128000, the first of chunk two, so the refill happens on
  // this read and reports 85.
  kl::ReadPayload(&next, 1);
  EXPECT_EQ(next, data_[127988]);
  EXPECT_EQ(ProgressValues(), (std::vector<unsigned>{42, 85}));
  state = kl::GetReaderState();
  EXPECT_EQ(state.fill, 128000u);
  EXPECT_EQ(state.position, 1u);  // inflated from the new chunk's first byte
}

TEST_F(ChunkEdgeTest, RequestSpanningChunksContinuesInTheSameBuffer) {
  std::string out(200000, '\0');
  // Byte 199999 sits at 2 + 5 × 4 + 199999 = 200021, which is 72021 into chunk two, so the
  // position stops at 72022.
  kl::ReadPayload(out.data(), static_cast<plat::DWORD>(out.size()));
  EXPECT_EQ(out, data_.substr(0, out.size()));
  EXPECT_EQ(ProgressValues(), (std::vector<unsigned>{42, 85}));
  EXPECT_EQ(kl::GetReaderState().position, 72022u);
  std::string rest(100000, '\0');
  kl::ReadPayload(rest.data(), static_cast<plat::DWORD>(rest.size()));
  EXPECT_EQ(rest, data_.substr(200000));
  EXPECT_EQ(ProgressValues(), (std::vector<unsigned>{42, 85, 100}));
  // Reads the Adler-32 after the last block.
  kl::FinishPayload();
}

TEST_F(ReaderTest, HeaderLandsInTheCommandBufferByteForByte) {
  UseLauncherFile(Deflate(Records("%s\\install.exe", {})));
  char* command = kl::CommandBuffer();
  // Filling with 'x' shows exactly how many bytes the header copy wrote.
  std::memset(command, 'x', kl::kCommandSize);
  kl::OpenPayload(nullptr);
  kl::ReadPayloadHeader();
  EXPECT_EQ(std::memcmp(command, "%s\\install.exe", 15), 0);  // 14 characters and the NUL
  EXPECT_EQ(command[15], 'x');
  EXPECT_TRUE(ProgressValues().empty());  // no window open: no message goes anywhere
}

TEST_F(ReaderTest, StringLongerThanItsBufferIsRefusedWithinTheBuffer) {
  UseLauncherFile(Deflate(std::string(40, 'a') + std::string(1, '\0')));
  kl::OpenPayload(nullptr);
  char buffer[17];
  buffer[16] = '#';
  char guard = '#';
  try {
    // Size 16 allows 15 characters and a NUL; the sentinels at buffer[16] and guard must stay
    // unchanged.
    kl::ReadPayloadString(buffer, 16);
    FAIL() << "no error";
  } catch (const kl::CError& error) {
    EXPECT_EQ(error.Code(), 1392u);
  }
  EXPECT_EQ(buffer[16], '#');
  EXPECT_EQ(guard, '#');
  // The reader stops at the 15th character and still terminates the string before throwing.
  EXPECT_EQ(std::string(buffer), std::string(15, 'a'));
}

}  // namespace
}  // namespace launcher_test
