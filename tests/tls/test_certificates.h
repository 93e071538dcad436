// Certificates made for a test with the openssl command, in a temporary
// directory removed afterwards.
//
// Made: a CA ("ca"), server certificates for localhost, 127.0.0.1 and ::1
// signed by it ("server-one" with serial 1001 and "server-two" with serial
// 1002, each with its key), a client certificate signed by it ("client"), and
// a second CA with a client certificate of its own ("other-ca",
// "stranger"). Every name N stands for N.pem and N.key; encrypted.key is
// the client's key under a pass phrase.
#ifndef TESTS_TLS_TEST_CERTIFICATES_H_
#define TESTS_TLS_TEST_CERTIFICATES_H_

#include <string>

namespace tlstest {

class TestCertificates {
 public:
  // Makes the directory and the certificates; fails the current test (a
  // fatal failure) when openssl does not succeed.
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The directory's path joined with a file name.
  std::string Path(const std::string& file) const { return dir_ + "/" + file; }
  // The contents of a file of the directory.
  std::string Read(const std::string& file) const;
  // Writes a file of the directory.
  void Write(const std::string& file, const std::string& text) const;
  // Replaces `to` by a copy of `from` the way deployment tools do: written
  // beside it and renamed over it, so that `to` is a new file.
  void Replace(const std::string& from, const std::string& to) const;

 private:
  std::string dir_;
};

// The serial number of the first certificate of a PEM text in upper-case
// hexadecimal ("1001"), or empty when there is none.
std::string SerialOfPem(const std::string& pem);

}  // namespace tlstest

#endif  // TESTS_TLS_TEST_CERTIFICATES_H_
