#include "console/windows_input_stream.h"

#include <array>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/program_end.h"

namespace k731 {

// What the reading thread shares with the program: the bytes read and not yet taken.
struct InputStreamQueue {
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE ready = nullptr;  // manual reset: set while `bytes` holds something or `ended`
  std::mutex mutex;
  std::string bytes;
  bool ended = false;

  ~InputStreamQueue() {
    if (ready != nullptr) CloseHandle(ready);
  }
};

namespace {

// Reads until the end: a file's end and a pipe's closed writer (ERROR_BROKEN_PIPE)
// alike, and any failure, end the keyboard input.
void readUntilTheEnd(const std::shared_ptr<InputStreamQueue>& shared) {
  std::array<char, 256> buffer;
  for (;;) {
    DWORD got = 0;
    const BOOL read = ReadFile(shared->input, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
    std::lock_guard lock(shared->mutex);
    if (read && got > 0) {
      shared->bytes.append(buffer.data(), got);
    } else {
      shared->ended = true;
    }
    SetEvent(shared->ready);
    if (shared->ended) return;
  }
}

}  // namespace

WindowsInputStream::WindowsInputStream(HANDLE input) : shared_(std::make_shared<InputStreamQueue>()) {
  shared_->input = input;
  shared_->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (shared_->ready == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
  }
  std::thread(readUntilTheEnd, shared_).detach();
}

WindowsInputStream::~WindowsInputStream() = default;

HANDLE WindowsInputStream::readyEvent() const { return shared_->ready; }

std::string WindowsInputStream::take() {
  std::lock_guard lock(shared_->mutex);
  if (shared_->bytes.empty()) {
    if (shared_->ended) throw ProgramEnd{1};
    return {};
  }
  std::string bytes = std::move(shared_->bytes);
  shared_->bytes.clear();
  if (!shared_->ended) ResetEvent(shared_->ready);
  return bytes;
}

std::size_t WindowsInputStream::waiting() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->bytes.size();
}

}  // namespace k731
