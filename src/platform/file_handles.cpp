#include "platform/fs.hpp"

namespace mk::platform {

// Ownership of the handle is the same on every system; only opening, reading,
// writing and closing differ.
OutputFile::OutputFile(OutputFile&& other) noexcept
    : handle_(other.handle_), written_(other.written_), sized_(other.sized_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    written_ = other.written_;
    sized_ = other.sized_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  (void)close();
}

InputFile::InputFile(InputFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
  other.handle_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    size_ = other.size_;
    other.handle_ = -1;
  }
  return *this;
}

InputFile::~InputFile() {
  close();
}

}  // namespace mk::platform
