#pragma once

#include <curl/curl.h>

#include <string>

// How a transfer trusts one more certificate authority beside the system's own.
// Each TLS back end does it its own way (net/<backend>/), chosen by CMake.
namespace mk::net {

// Adds the authorities in `pem` to what `curl` trusts for its next transfer;
// `pem` must outlive that transfer.
void trust_extra_ca(CURL* curl, const std::string& pem);

}  // namespace mk::net
