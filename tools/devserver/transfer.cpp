/*
 * Turns a Reply into an httplib response. Plain text without a shape is handed over whole;
 * anything else is opened as a Source and streamed by a Pump, which httplib calls repeatedly after
 * write_reply() has returned. The provider therefore shares ownership of the source and byte
 * count, and the Stopper it points to must outlive the response. Cuts and throttling are worked
 * out from the body offset on each call.
 */
#include "transfer.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace mk::devserver {
namespace {

constexpr std::size_t kBlock = std::size_t{64} * 1024;

// Random access to the body's bytes, whatever holds them.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Fills out with exactly count bytes or returns false; a partial read counts as failure.
  virtual bool read(std::uint64_t offset, char* out, std::size_t count) = 0;
};

class TextSource final : public Source {
 public:
  // Holds its own text, because the Reply is gone by the time the body is streamed.
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  bool read(std::uint64_t offset, char* out, std::size_t count) override {
    if (offset + count > text_.size()) return false;
    std::copy_n(text_.data() + offset, count, out);
    return true;
  }

 private:
  std::string text_;
};

class FileSource final : public Source {
 public:
  FileSource(std::ifstream in, std::uint64_t size) : in_(std::move(in)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, char* out, std::size_t count) override {
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(out, static_cast<std::streamsize>(count));
    // The size was fixed on opening, so a file that has shrunk since gives a short read here, and
    // Pump then ends the connection.
    return static_cast<std::size_t>(in_.gcount()) == count;
  }

 private:
  std::ifstream in_;
  std::uint64_t size_;
};

Result<std::shared_ptr<Source>> open_source(const Reply& reply) {
  if (const auto* text = std::get_if<std::string>(&reply.body)) {
    return std::make_shared<TextSource>(*text);
  }
  const auto& path = std::get<FileBody>(reply.body).path;
  // With an error_code, a missing file comes back as a failure instead of an exception.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return failure(path.string() + ": " + error.message());
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure(path.string() + ": cannot be opened");
  return std::make_shared<FileSource>(std::move(in), size);
}

// One provider call: the next block of the body, cut short or throttled as shaped.
struct Pump {
  std::shared_ptr<Source> source;
  Shape shape;
  const Stopper* stopper;
  std::shared_ptr<SentCount> sent;
  // httplib keeps copies of the Pump and the call operator is const, so the start time lives
  // behind a shared pointer. It is set on the first throttled call, not when the reply is built.
  std::shared_ptr<std::optional<std::chrono::steady_clock::time_point>> started =
      std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();

  // False ends the response by closing the connection.
  bool operator()(std::uint64_t offset, httplib::DataSink& sink) const {
    const std::uint64_t size = source->size();
    if (shape.cut_after && offset >= *shape.cut_after) return false;
    // The offset must not exceed size, or the subtraction wraps around. A body of 150,000 bytes
    // goes out as 65,536, 65,536 and 18,928.
    std::uint64_t count = std::min<std::uint64_t>(kBlock, size - offset);
    // With a cut after 100,000 bytes, the second block shrinks to 34,464 and the next call returns
    // false.
    if (shape.cut_after) count = std::min(count, *shape.cut_after - offset);
    if (shape.bytes_per_second) {
      // Small slices, each sent no earlier than its place in the schedule.
      const std::uint64_t rate = *shape.bytes_per_second;
      // One slice is a twentieth of a second's bytes. Rates below 20 would round down to 0 and
      // make no progress, so at least one byte is sent.
      count = std::min<std::uint64_t>(count, std::max<std::uint64_t>(1, rate / 20));
      if (!*started) *started = std::chrono::steady_clock::now();
      const auto begun = started->value_or(std::chrono::steady_clock::now());
      // At 100,000 bytes a second slices are 5,000 bytes, and the one at offset 5,000 is due 50 ms
      // after the start. Measuring from the start, not from the previous slice, keeps small delays
      // from adding up.
      const auto due = begun + std::chrono::microseconds(offset * 1'000'000 / rate);
      if (!stopper->sleep_until(due)) return false;
    }
    std::vector<char> block(count);
    if (!source->read(offset, block.data(), block.size())) return false;
    if (!sink.write(block.data(), block.size())) return false;
    // Counted only after a successful write, so a broken connection leaves the failed block out of
    // the log.
    sent->bytes += count;
    return true;
  }
};

}  // namespace

Result<> write_reply(const Reply& reply, const Shape& shape, const Stopper& stopper,
                     std::shared_ptr<SentCount> sent, httplib::Response& response) {
  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);

  const bool shaped = shape.cut_after || shape.bytes_per_second || shape.no_content_length;
  if (const auto* text = std::get_if<std::string>(&reply.body); text && !shaped) {
    response.set_content(*text, reply.content_type);
    // httplib sends this body without calling a Pump, so it is counted here.
    sent->bytes += text->size();
    return {};
  }

  auto source = open_source(reply);
  if (!source) return failure(source.error());
  Pump pump{*source, shape, &stopper, std::move(sent)};
  const std::uint64_t size = (*source)->size();
  if (shape.no_content_length) {
    response.set_chunked_content_provider(
        reply.content_type, [pump, size](std::size_t offset, httplib::DataSink& sink) {
          // Without a length, only done() marks a proper end. It is tested before the pump runs,
          // so an empty body ends here, and a cut at or beyond the size has no effect.
          if (offset >= size) {
            sink.done();
            return true;
          }
          return pump(offset, sink);
        });
  } else if (size == 0) {
    // A provider of length 0 would leave the answer without a length and never end it.
    response.set_content("", reply.content_type);
  } else {
    // The full size is announced even when cut_after is smaller, so the client can tell that the
    // body broke off early.
    response.set_content_provider(static_cast<std::size_t>(size), reply.content_type,
                                  [pump](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    return pump(offset, sink);
                                  });
  }
  return {};
}

}  // namespace mk::devserver
