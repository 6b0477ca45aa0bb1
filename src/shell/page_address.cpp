/*
 * Compares and cuts address text exactly as spelled, without decoding or case folding, so the
 * origin given at construction has to match the web view's spelling.
 */
#include "shell/page_address.hpp"

namespace mk::shell {

bool PageAddress::contains(std::string_view uri) const {
  if (!uri.starts_with(origin_)) return false;
  const std::string_view rest = uri.substr(origin_.size());
  return rest.empty() || rest.front() == '/';
}

std::string PageAddress::path_of(std::string_view uri) const {
  // Clamped because substr throws when its start lies past the end.
  std::string_view path = uri.substr(std::min(origin_.size(), uri.size()));
  path = path.substr(0, path.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

std::string PageAddress::entry(std::string_view file) const {
  std::string address = origin_;
  address.append("/").append(file);
  return address;
}

std::string origin_of(std::string_view uri) {
  const std::size_t scheme = uri.find("://");
  if (scheme == std::string_view::npos) return std::string(uri);
  // Starts after "://", whose own slashes would otherwise end the origin.
  const std::size_t path = uri.find_first_of("/?#", scheme + 3);
  return std::string(uri.substr(0, path));
}

}  // namespace mk::shell
