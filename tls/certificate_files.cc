/*
 * Turns PEM files into one checked certificate set, or into an error that names the file and the
 * reason. ReadCertificates drives it: each file is read as text, parsed, and stored in the set,
 * first the certificate chain, then the key, then the optional client CA bundle. The key is
 * compared with the leaf once both are parsed. The parsing helpers share OpenSSL's per-thread
 * error queue, so they clear it before parsing, to judge only their own errors, and again before
 * returning a failure.
 */
#include "tls/certificate_files.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tls {
namespace {

// Larger than any certificate bundle in use (Debian's whole CA store is
// about 200 KB); a bound so that a wrong path such as /dev/zero fails.
constexpr std::streamsize kMaxFileBytes = 16 << 20;

using Text = base::Result<std::string>;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

std::string Quoted(const std::string& what, const std::string& path) { return what + " \"" + path + "\""; }

// OpenSSL's reason for the last failure on this thread, and the queue cleared:
// gRPC's threads share OpenSSL's error queue with us.
std::string OpensslReason(const char* what) {
  // The newest entry is the one reported, as in "no private key could be read (OpenSSL: ...)".
  // With an empty queue, or a code that has no text, `what` stands alone.
  unsigned long code = ERR_peek_last_error();
  std::string reason = what;
  const char* text = code != 0 ? ERR_reason_error_string(code) : nullptr;
  if (text != nullptr) reason += std::string(" (OpenSSL: ") + text + ")";
  ERR_clear_error();
  return reason;
}

Text ReadFile(const std::string& label, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Text::Failure(Quoted(label, path) + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  // The last read usually comes up short and sets the fail bit, yet gcount still tells how many
  // bytes arrived. A file of 70,000 bytes gives 65,536, then 4,464, then 0, which ends the loop;
  // without the gcount test the tail would be lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
    // Checked after each chunk, so an endless file is given up after at most one chunk too many. A
    // file of exactly 16 MiB still passes.
    if (static_cast<std::streamsize>(text.size()) > kMaxFileBytes) {
      return Text::Failure(Quoted(label, path) + ": larger than 16 MiB");
    }
  }
  if (in.bad()) return Text::Failure(Quoted(label, path) + ": " + std::strerror(errno));
  return text;
}

// The BIO reads text in place, so text must outlive it. The cast to int cannot overflow for texts
// from ReadFile, which stops at 16 MiB.
BioPtr MemoryBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Every certificate of a PEM text, in order; an error when there is none or
// a block does not parse.
base::Result<std::unique_ptr<STACK_OF(X509), X509StackFree>> ParseCertificates(const std::string& label,
                                                                               const std::string& path,
                                                                               const std::string& pem) {
  using Out = base::Result<std::unique_ptr<STACK_OF(X509), X509StackFree>>;
  // The end of the loop below is judged by the last error, so an older entry on this thread would
  // be mistaken for a bad block.
  ERR_clear_error();
  std::unique_ptr<STACK_OF(X509), X509StackFree> certificates(sk_X509_new_null());
  BioPtr bio = MemoryBio(pem);
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // The stack now owns the certificate, and its deleter frees the stack and its contents
    // together.
    sk_X509_push(certificates.get(), certificate);
  }
  // The loop ends at the end of the text ("no start line") or at a bad block.
  unsigned long code = ERR_peek_last_error();
  if (code != 0 && !(ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE)) {
    return Out::Failure(Quoted(label, path) + ": " + OpensslReason("a certificate block does not parse"));
  }
  // PEM blocks of other kinds are skipped while reading, so a key file given as certificate also
  // arrives here, with an empty stack.
  ERR_clear_error();
  if (sk_X509_num(certificates.get()) == 0) {
    return Out::Failure(Quoted(label, path) + ": no certificate found (PEM expected)");
  }
  return certificates;
}

// Refuses to ask for a pass phrase: the service runs unattended.
int NoPassPhrase(char*, int, int, void*) { return -1; }

// Tries to parse first and looks at the text only after a failure, to choose the clearest reason.
// The test for encryption comes before the one for a PEM header, since an encrypted key has such a
// header too and would otherwise get the general message.
base::Result<std::unique_ptr<EVP_PKEY, PkeyFree>> ParseKey(const std::string& path, const std::string& pem) {
  using Out = base::Result<std::unique_ptr<EVP_PKEY, PkeyFree>>;
  ERR_clear_error();
  BioPtr bio = MemoryBio(pem);
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassPhrase, nullptr));
  if (key != nullptr) return key;
  if (pem.find("ENCRYPTED") != std::string::npos) {
    ERR_clear_error();
    return Out::Failure(Quoted("key", path) + ": the key is encrypted; an unencrypted key is needed");
  }
  if (pem.find("-----BEGIN ") == std::string::npos) {
    ERR_clear_error();
    return Out::Failure(Quoted("key", path) + ": no private key found (PEM expected)");
  }
  return Out::Failure(Quoted("key", path) + ": " + OpensslReason("no private key could be read"));
}

std::string NameText(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The RFC 2253 form writes a name without spaces around the equals sign, as in "CN=server one".
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
  char* data = nullptr;
  // The data pointer leads into the BIO's own buffer, which has no terminating zero: the size is
  // needed, and the string must be built before the BIO is freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string TimeText(const ASN1_TIME* time) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  ASN1_TIME_print(bio.get(), time);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

std::string SerialHex(const X509* certificate) {
  // Goes through a BIGNUM because a serial number can be longer than the built-in integer types.
  // The new BIGNUM and the hex text both belong to this function and are freed below.
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  if (number == nullptr) return "";
  char* hex = BN_bn2hex(number);
  std::string text = hex != nullptr ? hex : "";
  OPENSSL_free(hex);
  BN_free(number);
  return text;
}

std::string CertificateSet::Describe() const {
  std::string line = "subject \"" + NameText(X509_get_subject_name(leaf.get())) + "\", serial " +
                     SerialHex(leaf.get()) + ", valid until " + TimeText(X509_get0_notAfter(leaf.get()));
  if (clientCaNames != nullptr) {
    line += ", client certificates required (" + std::to_string(sk_X509_NAME_num(clientCaNames.get())) + " CA";
    // Gives "(1 CA)" for one authority and "(2 CAs)" for two.
    line += sk_X509_NAME_num(clientCaNames.get()) == 1 ? ")" : "s)";
  }
  return line;
}

// A failure at any step returns at once and drops the partly filled set, so a caller gets either a
// complete set or an error.
base::Result<std::shared_ptr<const CertificateSet>> ReadCertificates(const CertificatePaths& paths) {
  using Out = base::Result<std::shared_ptr<const CertificateSet>>;
  auto set = std::make_shared<CertificateSet>();

  Text certPem = ReadFile("certificate", paths.cert);
  if (!certPem.ok()) return Out::Failure(certPem.error());
  set->certPem = std::move(certPem).value();
  auto chain = ParseCertificates("certificate", paths.cert, set->certPem);
  if (!chain.ok()) return Out::Failure(chain.error());
  set->intermediates = std::move(chain).value();
  // Moves the first certificate out of the stack, so a chain of two leaves one intermediate. The
  // stack cannot be empty here, because ParseCertificates fails when it finds no certificate.
  set->leaf.reset(sk_X509_shift(set->intermediates.get()));

  Text keyPem = ReadFile("key", paths.key);
  if (!keyPem.ok()) return Out::Failure(keyPem.error());
  set->keyPem = std::move(keyPem).value();
  auto key = ParseKey(paths.key, set->keyPem);
  if (!key.ok()) return Out::Failure(key.error());
  set->key = std::move(key).value();

  ERR_clear_error();
  // Compares the key with the leaf's public key. This also catches a pair of which only one file
  // has been replaced so far.
  if (X509_check_private_key(set->leaf.get(), set->key.get()) != 1) {
    ERR_clear_error();
    return Out::Failure(Quoted("key", paths.key) + ": does not belong to " + Quoted("certificate", paths.cert));
  }

  if (!paths.clientCa.empty()) {
    Text caPem = ReadFile("client CA", paths.clientCa);
    if (!caPem.ok()) return Out::Failure(caPem.error());
    set->clientCaPem = std::move(caPem).value();
    auto authorities = ParseCertificates("client CA", paths.clientCa, set->clientCaPem);
    if (!authorities.ok()) return Out::Failure(authorities.error());
    // The store and the names are created only in this branch, so a null store tells the rest of
    // the code that no client certificate is required.
    set->clientCaStore.reset(X509_STORE_new());
    set->clientCaNames.reset(sk_X509_NAME_new_null());
    for (int i = 0; i < sk_X509_num(authorities.value().get()); ++i) {
      X509* authority = sk_X509_value(authorities.value().get(), i);
      X509_STORE_add_cert(set->clientCaStore.get(), authority);  // takes its own reference
      // Copied because the name belongs to the certificate, which is freed with `authorities` at
      // the end of this block, while the set's stack frees its names itself.
      sk_X509_NAME_push(set->clientCaNames.get(), X509_NAME_dup(X509_get_subject_name(authority)));
    }
    ERR_clear_error();
  }
  return Out(std::move(set));
}

}  // namespace tls
