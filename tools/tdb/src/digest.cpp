#include "digest.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tdb {

namespace {

// One digest taken on a thread of its own, a piece at a time, beside another
// taken by the caller: a large file's SHA-256 and MD5 cost the slower of
// the two rather than their sum.
class DigestThread {
 public:
  explicit DigestThread(Digest& digest) : digest_(digest), thread_([this] { run(); }) {}
  ~DigestThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  DigestThread(const DigestThread&) = delete;
  DigestThread& operator=(const DigestThread&) = delete;

  // Hands `piece` over; it must stay as it is until done() returns.
  void add(std::string_view piece) {
    std::lock_guard<std::mutex> lock(mutex_);
    piece_ = piece;
    pending_ = true;
    changed_.notify_all();
  }
  // Waits until the piece handed over is in the digest.
  void done() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return pending_ || stopping_; });
      if (!pending_) return;
      const std::string_view piece = piece_;
      lock.unlock();
      digest_.add(piece);
      lock.lock();
      pending_ = false;
      changed_.notify_all();
    }
  }

  Digest& digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string_view piece_;
  bool pending_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is made
};

// Files from this size on have their MD5 taken on a thread of its own.
constexpr std::streamoff kDigestThreadFrom = 8 << 20;

}  // namespace

std::string digestHex(DigestKind kind, std::string_view bytes) {
  Digest digest(kind);
  digest.add(bytes);
  return digest.hex();
}

std::string lowerHex(const unsigned char* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 15]);
  }
  return text;
}

bool digestFile(const std::filesystem::path& path, bool withMd5, FileDigests& digests, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::string("cannot be read: ") + std::strerror(errno != 0 ? errno : EIO);
    return false;
  }
  Digest sha256(DigestKind::sha256);
  Digest md5(DigestKind::md5);
  std::unique_ptr<DigestThread> md5Thread;
  std::error_code sizeUnknown;
  if (withMd5 && std::filesystem::file_size(path, sizeUnknown) >= static_cast<uintmax_t>(kDigestThreadFrom)) {
    try {
      md5Thread = std::make_unique<DigestThread>(md5);
    } catch (const std::system_error&) {
      // No thread to be had: both on this one.
    }
  }
  std::vector<char> buffer(256 << 10);  // a reader a source: several at once
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view piece(buffer.data(), static_cast<size_t>(in.gcount()));
    if (md5Thread != nullptr) {
      md5Thread->add(piece);
      sha256.add(piece);
      md5Thread->done();
    } else {
      sha256.add(piece);
      if (withMd5) md5.add(piece);
    }
  }
  md5Thread.reset();
  if (in.bad()) {
    error = "cannot be read to its end";
    return false;
  }
  digests.sha256 = sha256.hex();
  digests.md5 = withMd5 ? md5.hex() : std::string();
  if (digests.sha256.empty() || (withMd5 && digests.md5.empty())) {
    error = "cannot be digested: " + (digests.sha256.empty() ? sha256 : md5).failure();
    digests = {};
    return false;
  }
  return true;
}

}  // namespace tdb
