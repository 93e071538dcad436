// The files that turn TLS on, read and checked as one set.
//
// A certificate set is the server's certificate (with any intermediates after
// it), its private key and, for mutual TLS, the bundle of CA certificates that
// client certificates must chain to. Reading checks what a handshake needs
// later: every file parses, the key belongs to the certificate, the bundle
// holds at least one certificate. So a bad file is refused with its reason
// when it is read, never met as a failed handshake afterwards.
#ifndef TLS_CERTIFICATE_FILES_H_
#define TLS_CERTIFICATE_FILES_H_

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace tls {

// Where the files are. TLS is on when cert and key are given.
struct CertificatePaths {
  std::string cert;      // PEM: the server certificate first, then intermediates
  std::string key;       // PEM: its private key, unencrypted
  std::string clientCa;  // PEM bundle; empty: clients are not asked for a certificate
};

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509StackFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
struct X509StoreFree {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};
struct X509NameStackFree {
  void operator()(STACK_OF(X509_NAME) * s) const { sk_X509_NAME_pop_free(s, X509_NAME_free); }
};

// One consistent reading of the files. Immutable once read: any thread may
// use it, and the OpenSSL objects are only passed to functions that take
// their own reference.
struct CertificateSet {
  std::string certPem;  // the files' text as read, for libraries that parse PEM themselves
  std::string keyPem;
  std::string clientCaPem;  // empty without a client CA
  std::unique_ptr<X509, X509Free> leaf;
  std::unique_ptr<STACK_OF(X509), X509StackFree> intermediates;  // never null; may be empty
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
  std::unique_ptr<X509_STORE, X509StoreFree> clientCaStore;               // null without a client CA
  std::unique_ptr<STACK_OF(X509_NAME), X509NameStackFree> clientCaNames;  // null without a client CA

  bool requiresClientCertificate() const { return clientCaStore != nullptr; }

  // One line for the log: subject, serial number and end of validity of the
  // server certificate, and the number of client CA certificates.
  std::string Describe() const;
};

// Reads and checks the files. The error names the file and the reason, as
// `certificate "server.pem": no certificate found (PEM expected)`.
base::Result<std::shared_ptr<const CertificateSet>> ReadCertificates(const CertificatePaths& paths);

// The serial number of a certificate in upper-case hexadecimal, as
// `openssl x509 -serial` prints it.
std::string SerialHex(const X509* certificate);

}  // namespace tls

#endif  // TLS_CERTIFICATE_FILES_H_
