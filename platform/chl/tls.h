// tls.h - TLS 1.3 for a channel, carried over the transport module's
// conversation through memory buffers: what TLS wants to send is taken out
// with takeOutgoing() and sent as segment bodies; what arrives is given to
// pushIncoming(). Both ends present a certificate of their queue manager,
// signed by an authority the other end trusts; the certificate's common name
// is the queue manager's name.
//
// Files of a queue manager QM, unless options name others:
//   <WorkPath>/qmgrs/QM/ssl/key.pem    its private key (owner and group only)
//   <WorkPath>/qmgrs/QM/ssl/cert.pem   its certificate
//   <WorkPath>/qmgrs/QM/ssl/ca.pem     the authorities it trusts
// `vzchl certs` makes a local authority and these files (makeCertificates).
//
// Threads: one Tls per conversation, used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace chl {

struct TlsFiles {
  std::string key, cert, ca;
};

// The default files of queue manager `qm`.
TlsFiles defaultTlsFiles(const std::string& qm);

// False with *error set when `path` is not a regular file we can read, or
// others than its owner and group may read or write it.
bool privateKeyFileSafe(const std::string& path, std::string* error);

class Tls {
 public:
  // A TLS end with the files' key, certificate and trusted authorities.
  // Null with *error set when a file is missing, unsafe or does not fit.
  static std::unique_ptr<Tls> create(bool server, const TlsFiles& files, std::string* error);
  ~Tls();
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;

  enum class Step { kDone, kWantRead, kFailed };
  // Advances the handshake. kWantRead: send takeOutgoing(), then push what
  // the partner answers. kFailed: *error says why (the partner's certificate
  // not trusted, ...).
  Step handshake(std::string* error);

  void pushIncoming(const unsigned char* data, std::size_t length);
  // TLS records waiting to be sent (empty when none).
  std::vector<unsigned char> takeOutgoing();
  // Encrypts plain text into records for takeOutgoing(). False on failure.
  bool write(const unsigned char* data, std::size_t length);
  // Appends all the plain text the pushed records hold. False with *error
  // set when a record is broken or the partner ended TLS.
  bool read(std::vector<unsigned char>* out, std::string* error);

  // After the handshake: the partner certificate's common name and subject.
  std::string peerCommonName() const;
  std::string peerSubject() const;

 private:
  Tls() = default;
  struct State;
  std::unique_ptr<State> s_;
};

// Makes (when missing) a local authority in `caDir` (ca.key, ca.pem) and a
// key and certificate for queue manager `qm` signed by it in `outDir`
// (key.pem mode 0640, cert.pem, ca.pem: a copy of the authority's
// certificate). Existing queue manager files are replaced only with
// `replace`. False with *error set on failure.
bool makeCertificates(const std::string& qm, const std::string& caDir, const std::string& outDir,
                      bool replace, std::string* error);

}  // namespace chl
