#pragma once

#include <curl/curl.h>

#include <string>

// How a transfer trusts one more certificate authority beside the system's own.
// Each TLS back end does it its own way (net/<backend>/), chosen by CMake.
namespace mk::net {

// Makes `curl` trust the authorities in `pem` for its next transfer: beside the
// system's roots where the back end can (OpenSSL), in their place where it cannot
// (Schannel, which then leaves the system's store out). `pem` must outlive that
// transfer.
void trust_extra_ca(CURL* curl, const std::string& pem);

}  // namespace mk::net
