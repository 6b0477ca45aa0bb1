// OpenSSL (Linux): the authority joins the system's roots in the connection's
// own certificate store, so the system's roots stay trusted as well.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>

#include "net/tls.hpp"

namespace mk::net {
namespace {

CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto& pem = *static_cast<const std::string*>(user);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return CURLE_OUT_OF_MEMORY;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    X509_free(cert);
  }
  return CURLE_OK;
}

}  // namespace

void trust_extra_ca(CURL* curl, const std::string& pem) {
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &pem);
}

}  // namespace mk::net
