/*
 * Cuts the announced input into pieces that a pool of threads deflates independently, then writes
 * them back in input order so that together they form one zlib stream. The feeding thread fills a
 * piece in Feed and hands it to the shared queue in Submit. It then writes finished pieces from
 * the front of inFlight_ as they become done. Workers take pieces off the queue, deflate each with
 * their own z_stream and mark it done under the lock. The header goes to the sink in the
 * constructor, each piece's output as it is written, and the combined Adler-32 in Finish, which
 * comes after the last Feed.
 */
#include "parallel_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "launcher_file.h"

namespace kelvast::pack {

namespace {

// One slice of the input and its compressed form. inFlight_ or spare_ on the feeding thread owns
// it, while a worker holds only a raw pointer taken from queue_ until it sets done.
struct Piece {
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  // The Adler-32 of `in` alone, started from zlib's initial value 1, so that WriteFront can
  // combine it into the whole input's checksum.
  std::uint32_t adler = 1;
  bool last = false;
  bool done = false;    // set by the worker, under the lock
  bool failed = false;  // zlib refused; set with done
};

// The two header bytes zlib itself writes for a stream at `level` with the
// default window and no dictionary.
void ZlibHeader(int level, unsigned char out[2]) {
  // Maps the level to zlib's two-bit level field: 0 and 1 give 0, 2 to 5 give 1, 6 gives 2, and 7
  // to 9 give 3.
  const unsigned levelFlags = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned header = (Z_DEFLATED + ((MAX_WBITS - 8) << 4)) << 8 | levelFlags << 6;
  // Rounds the 16-bit header up to a multiple of 31, as the format's check bits require. For level
  // 9, 0x78C0 is 30912, which lies 5 above a multiple, so 26 is added to give 0x78DA; level 6
  // gives 0x789C.
  header += 31 - header % 31;
  out[0] = static_cast<unsigned char>(header >> 8);
  out[1] = static_cast<unsigned char>(header);
}

// Deflates one piece on its own: raw deflate from an empty window, ended with
// a full flush (or the final block for the last piece).
bool DeflatePiece(z_stream& z, Piece& p) {
  // Each piece starts from a reset stream with an empty window, so the output does not depend on
  // which worker took it or when.
  if (deflateReset(&z) != Z_OK) {
    return false;
  }
  p.adler = static_cast<std::uint32_t>(adler32(1, p.in.data(), static_cast<uInt>(p.in.size())));
  p.out.resize(deflateBound(&z, static_cast<uLong>(p.in.size())) + 16);
  z.next_in = p.in.data();
  z.avail_in = static_cast<uInt>(p.in.size());
  z.next_out = p.out.data();
  z.avail_out = static_cast<uInt>(p.out.size());
  // A full flush ends the piece on a byte boundary without the final-block bit, so the next
  // piece's raw deflate data can follow directly; only the last piece ends the deflate data.
  const int flush = p.last ? Z_FINISH : Z_FULL_FLUSH;
  for (;;) {
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      return false;
    }
    // A flush is complete only once deflate returns with the input used up and output space to
    // spare. A return with avail_out at 0 may leave flush bytes pending, so that case goes round
    // again.
    if (p.last ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
      break;
    }
    if (z.avail_out == 0) {
      const std::size_t used = p.out.size();
      p.out.resize(used * 2);
      z.next_out = p.out.data() + used;
      z.avail_out = static_cast<uInt>(p.out.size() - used);
    } else if (rc == Z_BUF_ERROR) {
      return false;
    }
  }
  p.out.resize(p.out.size() - z.avail_out);
  return true;
}

}  // namespace

class ParallelDeflater::Impl {
 public:
  Impl(std::uint64_t total, const DeflateSettings& settings, Sink sink, Progress progress)
      : total_(total), settings_(settings), sink_(std::move(sink)), progress_(std::move(progress)) {
    if (settings_.level < 0 || settings_.level > 9 || settings_.jobs < 1 || settings_.pieceSize < 1 ||
        settings_.pieceSize > kMaxPieceSize) {
      throw ToolError("the compression settings are out of range");
    }
    // Rounds up, and counts an empty input as one piece. For example, 5 MiB at 1 MiB pieces with 8
    // jobs gives 5 pieces, 5 threads and a window of 10.
    const std::uint64_t pieces = std::max<std::uint64_t>(1, (total_ + settings_.pieceSize - 1) / settings_.pieceSize);
    const unsigned threads = static_cast<unsigned>(std::min<std::uint64_t>(settings_.jobs, pieces));
    // At most this many pieces wait in inFlight_ before Submit blocks on the oldest, which bounds
    // memory by the thread count rather than by the total.
    window_ = 2 * static_cast<std::size_t>(threads);
    unsigned char header[2];
    ZlibHeader(settings_.level, header);
    // The header reaches the sink before any thread starts, so it always comes before the first
    // piece.
    sink_(header, 2);
    workers_.reserve(threads);
    try {
      for (unsigned i = 0; i < threads; ++i) {
        workers_.emplace_back([this] { Work(); });
      }
    } catch (...) {
      // A constructor that throws gets no destructor call, so any threads already started are
      // stopped and joined here.
      Stop();
      throw;
    }
  }

  // Joins every worker before the members are destroyed, so no worker still touches a piece or the
  // queue after they are gone.
  ~Impl() { Stop(); }

  void Feed(const unsigned char* data, std::size_t size) {
    if (size > total_ - fed_) {
      throw ToolError("more bytes to compress than were announced");
    }
    while (size > 0) {
      if (!filling_) {
        Start();
      }
      // Takes only up to the current piece's target, so cuts fall at fixed multiples of pieceSize
      // whatever chunk sizes Feed receives.
      const std::size_t take = std::min(size, target_ - filling_->in.size());
      filling_->in.insert(filling_->in.end(), data, data + take);
      data += take;
      size -= take;
      fed_ += take;
      if (filling_->in.size() == target_) {
        Submit();
      }
    }
  }

  void Finish() {
    if (fed_ != total_) {
      throw ToolError("fewer bytes to compress than were announced");
    }
    // With no input, Feed never starts a piece, so an empty last piece is made here to emit the
    // final block.
    if (total_ == 0) {  // one empty final block
      Start();
      Submit();
    }
    while (!inFlight_.empty()) {
      WriteFront(true);
    }
    // The zlib trailer holds the Adler-32 most significant byte first.
    const unsigned char check[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                    static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
    sink_(check, 4);
  }

 private:
  // A piece to fill: the next `target_` input bytes.
  void Start() {
    // Reuses a written piece so that its buffers keep their capacity.
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      filling_ = std::make_unique<Piece>();
    }
    const std::uint64_t left = total_ - fed_;
    target_ = static_cast<std::size_t>(std::min<std::uint64_t>(settings_.pieceSize, left));
    filling_->in.clear();
    filling_->in.reserve(target_);
    // For a total of 2.5 MiB at 1 MiB pieces, the targets are 1, 1 and 0.5 MiB, and only the third
    // is marked last.
    filling_->last = left == target_;
    filling_->done = false;
    filling_->failed = false;
  }

  // Hands the filled piece to the workers, writes what is ready, and waits
  // while the window is full.
  void Submit() {
    // The raw pointer is taken first because the move below empties filling_; inFlight_ keeps
    // ownership and queue_ only points.
    Piece* piece = filling_.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      inFlight_.push_back(std::move(filling_));
      queue_.push_back(piece);
    }
    work_.notify_one();
    // Writes each done piece at the front without blocking, and blocks on the front one only while
    // the window is full. A front piece still in work ends the loop, which keeps the output in
    // order.
    while (!inFlight_.empty() && WriteFront(inFlight_.size() >= window_)) {
    }
  }

  // Writes the oldest piece when it is done (waiting for it when `wait`);
  // false when it was not done.
  bool WriteFront(bool wait) {
    Piece* front = inFlight_.front().get();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wait) {
        // done is read under the lock because workers set it under the same lock.
        finished_.wait(lock, [front] { return front->done; });
      } else if (!front->done) {
        return false;
      }
    }
    if (front->failed) {
      throw ToolError("zlib failed while compressing");
    }
    sink_(front->out.data(), front->out.size());
    // adler32_combine needs the length of the second part, here the piece's input size. Since
    // adler_ starts at 1, the first combination yields the first piece's own checksum.
    adler_ = static_cast<std::uint32_t>(adler32_combine(adler_, front->adler, static_cast<z_off_t>(front->in.size())));
    written_ += front->in.size();
    spare_.push_back(std::move(inFlight_.front()));
    inFlight_.pop_front();
    if (progress_) {
      progress_(written_);
    }
    return true;
  }

  void Work() {
    z_stream z{};
    // Uses raw deflate (negative window bits) so that no piece carries a header or trailer of its
    // own. A failed setup marks every piece this worker takes as failed, so the feeder never waits
    // on it forever.
    const bool ready = deflateInit2(&z, settings_.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      Piece* piece = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // stop_ takes precedence over queued work, so Stop returns without deflating pieces still
        // waiting.
        if (stop_) {
          break;
        }
        piece = queue_.front();
        queue_.pop_front();
      }
      const bool ok = ready && DeflatePiece(z, *piece);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        piece->failed = !ok;
        piece->done = true;
      }
      finished_.notify_all();
    }
    if (ready) {
      deflateEnd(&z);
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting stop_ under the lock keeps a worker that is between its predicate check and its
      // wait from missing the wake-up.
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : workers_) {
      t.join();
    }
    workers_.clear();
  }

  const std::uint64_t total_;
  const DeflateSettings settings_;
  Sink sink_;
  Progress progress_;
  // Replaced in the constructor by twice the thread count.
  std::size_t window_ = 2;

  // The feeding thread's own.
  std::uint64_t fed_ = 0;
  std::uint64_t written_ = 0;
  std::uint32_t adler_ = 1;
  std::unique_ptr<Piece> filling_;
  // Input bytes the piece being filled must hold before Feed submits it.
  std::size_t target_ = 0;
  std::deque<std::unique_ptr<Piece>> inFlight_;  // handed out, not yet written, in input order
  std::vector<std::unique_ptr<Piece>> spare_;

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Piece*> queue_;  // waiting for a worker
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

ParallelDeflater::ParallelDeflater(std::uint64_t total, const DeflateSettings& settings, Sink sink, Progress progress)
    : impl_(std::make_unique<Impl>(total, settings, std::move(sink), std::move(progress))) {}

ParallelDeflater::~ParallelDeflater() = default;

void ParallelDeflater::Feed(const void* data, std::size_t size) {
  impl_->Feed(static_cast<const unsigned char*>(data), size);
}

void ParallelDeflater::Finish() { impl_->Finish(); }

}  // namespace kelvast::pack
