/*
 * Builds a throwaway directory of keys and certificates by writing a shell script into it and
 * running it with sh, and deletes the directory at the end. The constructor settles the
 * directory's path, and the file methods build their paths from it. Replace is made of Read, Write
 * and a rename, while SerialOfPem needs no directory, only PEM text.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tlstest {
namespace {

// EC keys: made in milliseconds, where RSA keys would take a good part of a
// second each on a loaded machine.
constexpr const char* kScript = R"(set -e
cat > ext.cnf <<'END'
[server]
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
extendedKeyUsage = serverAuth
[client]
extendedKeyUsage = clientAuth
END
ca() {
  openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.pem" -subj "/CN=$2" -days 2 2>/dev/null
}
issue() {  # name ca common-name serial extension
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$4" -days 2 \
    -extfile ext.cnf -extensions "$5" -out "$1.pem" 2>/dev/null
}
ca ca "Test CA"
ca other-ca "Other CA"
issue server-one ca "server one" 1001 server
issue server-two ca "server two" 1002 server
issue client ca "client" 2001 client
issue stranger other-ca "stranger" 3001 client
openssl pkey -in client.key -aes256 -passout pass:secret -out encrypted.key
)";

}  // namespace

TestCertificates::TestCertificates() {
  // mkdtemp fills in the X's in place, so the pattern has to be a writable array. `made` points
  // into that local array, hence the copy into dir_.
  char pattern[] = "/tmp/tls-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return;
  }
  dir_ = made;
  Write("make.sh", kScript);
  // The script uses relative names, so the shell enters the directory first. Its `set -e` stops at
  // the first failing command, which makes a failed openssl call show up in the status.
  const std::string command = "cd '" + dir_ + "' && sh make.sh";
  int status = std::system(command.c_str());
  if (status != 0) ADD_FAILURE() << "openssl could not make the test certificates (status " << status << ")";
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // dir_ is still empty when mkdtemp failed, and then there is nothing to remove.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::string TestCertificates::Read(const std::string& file) const {
  std::ifstream in(Path(file), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void TestCertificates::Write(const std::string& file, const std::string& text) const {
  std::ofstream(Path(file), std::ios::binary | std::ios::trunc) << text;
}

void TestCertificates::Replace(const std::string& from, const std::string& to) const {
  Write(to + ".new", Read(from));
  // Both names are in one directory, so the rename swaps the file in one step and a reader never
  // opens a half-written `to`.
  std::filesystem::rename(Path(to + ".new"), Path(to));
}

std::string SerialOfPem(const std::string& pem) {
  // The BIO reads the bytes of pem in place, without a copy.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return "";
  BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr);
  char* hex = BN_bn2hex(number);
  std::string serial = hex;
  OPENSSL_free(hex);
  BN_free(number);
  X509_free(certificate);
  return serial;
}

}  // namespace tlstest
