// Schannel (Windows): curl checks the chain against the given authorities and the
// host name itself. With authorities given, those are the only roots this transfer
// trusts; without (release builds), Windows checks against its own store.
#include "net/tls.hpp"

namespace mk::net {

void trust_extra_ca(CURL* curl, const std::string& pem) {
  curl_blob blob{};
  blob.data = const_cast<char*>(pem.data());  // copied by curl (CURL_BLOB_COPY)
  blob.len = pem.size();
  blob.flags = CURL_BLOB_COPY;
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  // A private authority publishes no revocation lists; its certificates are still
  // checked for revocation wherever the data can be had.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace mk::net
