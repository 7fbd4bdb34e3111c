#pragma once

namespace k731 {

/// The one owner of an open file descriptor of the OS: it closes the descriptor once,
/// when it goes or when asked, and never again. Move-only: a moved-from owner holds
/// nothing and closes nothing.
class UniqueFd {
 public:
  UniqueFd() = default;
  /// Takes over `fd`; a negative number (a failed open) means none.
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? kNone : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  /// Closes what it holds; what close says is not heard.
  ~UniqueFd();

  /// The descriptor, -1 when it holds none. It stays owned here.
  int get() const noexcept { return fd_; }
  bool holds() const noexcept { return fd_ != kNone; }
  /// Hands the descriptor over to the caller, who closes it; this one holds none after.
  int release() noexcept;
  /// Closes now and returns what close said: 0, or -1 with errno (the last data of a
  /// file may fail to be stored here). Never retried, not even after EINTR: whatever
  /// close says, the descriptor is gone, and its number may already belong to a file
  /// opened meanwhile. 0 when it holds none.
  int close() noexcept;

 private:
  static constexpr int kNone = -1;
  int fd_ = kNone;
};

}  // namespace k731
