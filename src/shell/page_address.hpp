#pragma once

#include <string>
#include <string_view>

namespace mk::shell {

// The page's own origin in a window ("app://localhost", "https://…"), and what belongs
// to it: the origin itself or any address under it. Everything the window serves,
// every navigation it lets through and every sender it trusts is held against this.
class PageAddress {
 public:
  explicit PageAddress(std::string origin) : origin_(std::move(origin)) {}

  const std::string& origin() const { return origin_; }
  // Whether `uri` is the origin or a path under it ("app://localhost.evil/" is not).
  bool contains(std::string_view uri) const;
  // The path of one of the page's addresses, without query or fragment; "/" for the origin.
  std::string path_of(std::string_view uri) const;
  // The address of the page's entry file, e.g. "app://localhost/index.html".
  std::string entry(std::string_view file) const;

 private:
  std::string origin_;
};

// "scheme://host[:port]" of an address; the address itself when it has no scheme.
std::string origin_of(std::string_view uri);

}  // namespace mk::shell
