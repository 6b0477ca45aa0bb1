#include "platform/fs.hpp"

namespace mk::platform {

// Ownership of the handle is the same on every system; only opening, writing
// and closing differ.
OutputFile::OutputFile(OutputFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() { (void)close(); }

}  // namespace mk::platform
