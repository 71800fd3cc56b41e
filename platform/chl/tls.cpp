// tls.cpp - TLS 1.3 over memory buffers, and the local authority (see tls.h).
#include "tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "vzaccess.h"
#include "vzregistry.h"

namespace chl {

namespace {

// The text of OpenSSL's queued errors (most recent last), then cleared.
std::string sslErrors() {
  // ERR_get_error removes the oldest entry at each call, so the loop both orders the text and
  // empties the queue; a second call straight after returns "no detail".
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(e, line, sizeof line);
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? "no detail" : text;
}

bool readable(const std::string& path, std::string* error) {
  // R_OK is tested here so that create() can name the unreadable file together with the system's
  // reason, before OpenSSL is involved.
  if (access(path.c_str(), R_OK) == 0) return true;
  *error = "cannot read " + path + " (" + std::strerror(errno) + ")";
  return false;
}

}  // namespace

// Builds names only; nothing is checked or made. The part before the last slash is the directory,
// and `vzchl certs` cuts there to get its output directory.
TlsFiles defaultTlsFiles(const std::string& qm) {
  std::string dir = vzreg::workPath() + "/qmgrs/" + qm + "/ssl/";
  return {dir + "key.pem", dir + "cert.pem", dir + "ca.pem"};
}

// stat follows symbolic links, so the type and mode judged are those of the file a link leads to.
bool privateKeyFileSafe(const std::string& path, std::string* error) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    *error = "cannot read the private key " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = "the private key " + path + " is not a file";
    return false;
  }
  // Only the bits for others count: 0640 & 007 is 0 and passes, 0644 & 007 is 4 and is refused.
  // Group access stays allowed because writeKey itself asks for 0640.
  if (st.st_mode & 007) {
    char mode[8];
    // st_mode also carries the file type; the mask drops it, so 0100644 is shown as 0644.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = "the private key " + path + " may be used by others than its owner and group (mode " +
             mode + "); allow no access to others (chmod o= " + path + ")";
    return false;
  }
  return true;
}

struct Tls::State {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // records from the partner; owned by ssl
  BIO* out = nullptr;  // records for the partner; owned by ssl
  // SSL_free releases both BIOs with the connection, so they must not be freed here as well. The
  // null checks matter because create() can give up with only part of the state made.
  ~State() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

// Each early return destroys `t`, whose State frees the connection and context made so far. The
// files are examined first, so a wrong path is reported by name.
std::unique_ptr<Tls> Tls::create(bool server, const TlsFiles& files, std::string* error) {
  if (!readable(files.cert, error) || !readable(files.ca, error) ||
      !privateKeyFileSafe(files.key, error))
    return nullptr;
  std::unique_ptr<Tls> t(new Tls);
  t->s_ = std::make_unique<State>();
  State& s = *t->s_;
  // The error queue belongs to the thread and outlives calls; entries left by earlier work would
  // otherwise appear in the messages below.
  ERR_clear_error();
  s.ctx = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
  if (!s.ctx) {
    *error = "TLS unavailable: " + sslErrors();
    return nullptr;
  }
  // Equal lower and upper bounds pin the version: a partner that offers at most TLS 1.2 fails in
  // the handshake.
  SSL_CTX_set_min_proto_version(s.ctx, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(s.ctx, TLS1_3_VERSION);
  SSL_CTX_set_num_tickets(s.ctx, 0);  // one conversation per handshake: nothing to resume
  // On a server the first flag asks the client for a certificate and the second makes its absence
  // an error; a client ignores the second. This proves only the signing authority. Whose
  // certificate it is must be compared afterwards through peerCommonName().
  SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  if (SSL_CTX_use_certificate_chain_file(s.ctx, files.cert.c_str()) != 1) {
    *error = "the certificate " + files.cert + " cannot be used: " + sslErrors();
    return nullptr;
  }
  // The certificate has to be loaded before this step, because the check compares the private key
  // with the public key of the certificate already in the context.
  if (SSL_CTX_use_PrivateKey_file(s.ctx, files.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(s.ctx) != 1) {
    *error = "the private key " + files.key + " cannot be used with " + files.cert + ": " +
             sslErrors();
    return nullptr;
  }
  if (SSL_CTX_load_verify_locations(s.ctx, files.ca.c_str(), nullptr) != 1) {
    *error = "the authorities in " + files.ca + " cannot be used: " + sslErrors();
    return nullptr;
  }
  s.ssl = SSL_new(s.ctx);
  s.in = BIO_new(BIO_s_mem());
  s.out = BIO_new(BIO_s_mem());
  if (!s.ssl || !s.in || !s.out) {
    *error = "TLS unavailable: " + sslErrors();
    return nullptr;
  }
  // handshake() and read() depend on this: -1 becomes SSL_ERROR_WANT_READ, while 0 would look like
  // a connection that has been closed.
  BIO_set_mem_eof_return(s.in, -1);  // an empty input means "more to come"
  // From here the connection owns both BIOs; it reads records from `in` and writes them to `out`.
  SSL_set_bio(s.ssl, s.in, s.out);
  // The role has to be fixed before SSL_do_handshake, which otherwise cannot tell which side
  // speaks first.
  if (server)
    SSL_set_accept_state(s.ssl);
  else
    SSL_set_connect_state(s.ssl);
  return t;
}

// Defined here, not in the header, because deleting the unique_ptr needs the complete State.
Tls::~Tls() = default;

// The caller repeats this after each push until it stops returning kWantRead. Records can be
// waiting after the other results too: a client's last handshake message is still in `out` at
// kDone, and an alert for the partner may be there at kFailed.
Tls::Step Tls::handshake(std::string* error) {
  ERR_clear_error();
  int r = SSL_do_handshake(s_->ssl);
  if (r == 1) return Step::kDone;
  int e = SSL_get_error(s_->ssl, r);
  // Only reading can run dry, since the memory BIO for output grows as needed.
  if (e == SSL_ERROR_WANT_READ) return Step::kWantRead;
  // The result is also X509_V_OK when the partner sent no certificate, so that case is reported by
  // the general branch with OpenSSL's own text.
  long verify = SSL_get_verify_result(s_->ssl);
  if (verify != X509_V_OK)
    *error = std::string("the partner's certificate is not trusted: ") +
             X509_verify_cert_error_string(verify);
  else
    *error = "the TLS handshake failed: " + sslErrors();
  return Step::kFailed;
}

// Nothing is decrypted here; the bytes wait for the next handshake() or read(). They need not end
// at a record boundary, as a record split over two pushes is completed by the second.
void Tls::pushIncoming(const unsigned char* data, std::size_t length) {
  if (length) BIO_write(s_->in, data, static_cast<int>(length));
}

std::vector<unsigned char> Tls::takeOutgoing() {
  // The vector is sized to all that is pending, so one read empties the BIO. It is worth calling
  // after read() as well, because TLS may answer a partner's control message there.
  std::vector<unsigned char> out(static_cast<std::size_t>(BIO_ctrl_pending(s_->out)));
  if (!out.empty()) BIO_read(s_->out, out.data(), static_cast<int>(out.size()));
  return out;
}

bool Tls::write(const unsigned char* data, std::size_t length) {
  while (length) {
    // SSL_write takes an int, so longer data goes in pieces of at most 2^30 bytes: 3 GiB takes
    // three calls. A zero length never reaches SSL_write and succeeds.
    int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
    int r = SSL_write(s_->ssl, data, chunk);
    if (r <= 0) return false;
    data += r;
    length -= static_cast<std::size_t>(r);
  }
  return true;
}

bool Tls::read(std::vector<unsigned char>* out, std::string* error) {
  // 16384 bytes is the most plain text one TLS record can hold.
  unsigned char buffer[16384];
  for (;;) {
    ERR_clear_error();
    int r = SSL_read(s_->ssl, buffer, sizeof buffer);
    if (r > 0) {
      // Text is appended as it is decrypted, so `out` can hold good data even when a later record
      // makes the call return false.
      out->insert(out->end(), buffer, buffer + r);
      continue;
    }
    int e = SSL_get_error(s_->ssl, r);
    // This is the normal end: the complete records are used up, and a partial one stays inside TLS
    // until more is pushed.
    if (e == SSL_ERROR_WANT_READ) return true;
    *error = e == SSL_ERROR_ZERO_RETURN ? "the partner ended TLS" : "a TLS record is broken: " + sslErrors();
    return false;
  }
}

std::string Tls::peerCommonName() const {
  // The get0 form lends the certificate; the connection keeps ownership, so it must not be freed
  // here.
  X509* cert = SSL_get0_peer_certificate(s_->ssl);
  if (!cert) return "";
  X509_NAME* name = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  // Exactly one common name: a second one would make the name ambiguous.
  if (at < 0 || X509_NAME_get_index_by_NID(name, NID_commonName, at) >= 0) return "";
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  // Converts whatever string type the certificate uses and returns the length in bytes. The length
  // is needed because a zero byte inside the name would end a C string early.
  int n = ASN1_STRING_to_UTF8(&utf8, data);
  if (n < 0) return "";
  std::string cn(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
  OPENSSL_free(utf8);
  // A name such as "QM1", a zero byte and more text would pass for "QM1" wherever it is handled as
  // a C string, so it counts as no name.
  if (cn.find('\0') != std::string::npos) return "";
  return cn;
}

std::string Tls::peerSubject() const {
  X509* cert = SSL_get0_peer_certificate(s_->ssl);
  if (!cert) return "";
  BIO* b = BIO_new(BIO_s_mem());
  // The RFC 2253 form lists the entries in reverse: makeCert adds O before CN, and the text starts
  // with CN.
  X509_NAME_print_ex(b, X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  char* p = nullptr;
  // `p` points into the BIO's own memory without a terminator, so the text is copied by length
  // before the BIO is freed.
  long n = BIO_get_mem_data(b, &p);
  std::string text(p, static_cast<std::size_t>(n));
  BIO_free(b);
  return text;
}

// ---- Local authority -------------------------------------------------------

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

bool writeKey(const std::string& path, EVP_PKEY* key, std::string* error) {
  // The new key is written beside the old one and renamed over it, so a reader finds either the
  // old file or the whole new one.
  std::string temp = path + ".tmp";
  // Creating the file with 0600 keeps it closed to others from the first moment; the wider 0640 is
  // asked for before any key bytes are written.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot write " + temp + " (" + std::strerror(errno) + ")";
    return false;
  }
  vzaccess::secure(fd, 0640);
  FILE* f = fdopen(fd, "w");
  // No cipher is given, so the key is stored unencrypted and the file's mode is what guards it.
  bool ok = f && PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose stands first so that it runs even after a failed write. It also flushes the buffer, so
  // a full disk may show only here, before the rename.
  if (f) ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) *error = "cannot write " + path + ": " + sslErrors();
  return ok;
}

bool writeCert(const std::string& path, X509* cert, std::string* error) {
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  bool ok = f && PEM_write_X509(f, cert) == 1;
  if (f) ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) *error = "cannot write " + path + ": " + sslErrors();
  return ok;
}

// Null stands both for a file that cannot be opened and for one without a usable key.
Key readKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  Key k(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return k;
}

Cert readCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  Cert c(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return c;
}

// "hash" is computed from the certificate's public key, so that key must be set before this is
// called. X509_add_ext stores a copy, which is why the extension is freed here.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!e) return false;
  bool ok = X509_add_ext(cert, e, -1) == 1;
  X509_EXTENSION_free(e);
  return ok;
}

// A certificate for `cn` with `key`, signed by issuerKey (self-signed when
// issuer is null), valid from now for `days`.
Cert makeCert(const std::string& cn, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool ca,
              int days) {
  Cert c(X509_new());
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(c.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded number positive within 16 bytes: a first byte of 0xFF
  // becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get()));
  BN_free(bn);
  // Starting five minutes in the past lets a partner whose clock is slightly behind accept a new
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -300);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 60L * 60 * 24 * days);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Norvane channels"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // A self-signed certificate names itself as issuer, so both name entries have to be added before
  // this copy is taken.
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : c.get();
  // An authority may only sign certificates and revocation lists. A queue manager's certificate
  // allows both server and client use, as it serves either end of a channel.
  bool ok = addExtension(c.get(), signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE") &&
            addExtension(c.get(), signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature") &&
            addExtension(c.get(), signer, NID_subject_key_identifier, "hash") &&
            (ca || addExtension(c.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth"));
  // Signing comes last because the signature covers all the fields and extensions set above.
  if (!ok || X509_sign(c.get(), issuerKey, EVP_sha256()) == 0) return nullptr;
  return c;
}

}  // namespace

bool makeCertificates(const std::string& qm, const std::string& caDir, const std::string& outDir,
                      bool replace, std::string* error) {
  namespace fs = std::filesystem;
  // The error codes are not looked at; the is_directory test below decides, so directories that
  // exist already are fine.
  std::error_code ec;
  fs::create_directories(caDir, ec);
  fs::create_directories(outDir, ec);
  if (!fs::is_directory(caDir) || !fs::is_directory(outDir)) {
    *error = "cannot make the directory " + (fs::is_directory(caDir) ? outDir : caDir);
    return false;
  }
  ::chmod(caDir.c_str(), 0750);
  ::chmod(outDir.c_str(), 0750);
  ERR_clear_error();
  std::string caKeyPath = caDir + "/ca.key", caCertPath = caDir + "/ca.pem";
  Key caKey;
  Cert caCert;
  // An existing ca.key is reused even with `replace`, so certificates signed earlier stay valid.
  // If it cannot be read the call fails; a new authority would not be trusted by partners holding
  // the old ca.pem.
  if (access(caKeyPath.c_str(), F_OK) == 0) {
    if (!privateKeyFileSafe(caKeyPath, error)) return false;
    caKey = readKey(caKeyPath);
    caCert = readCert(caCertPath);
    if (!caKey || !caCert) {
      *error = "the authority in " + caDir + " cannot be read: " + sslErrors();
      return false;
    }
  } else {
    caKey.reset(EVP_EC_gen("P-256"));
    if (caKey) caCert = makeCert("Norvane local authority", caKey.get(), nullptr, caKey.get(), true, 3650);
    if (!caKey || !caCert) {
      *error = "cannot make an authority: " + sslErrors();
      return false;
    }
    if (!writeKey(caKeyPath, caKey.get(), error) || !writeCert(caCertPath, caCert.get(), error))
      return false;
  }
  std::string keyPath = outDir + "/key.pem", certPath = outDir + "/cert.pem";
  if (!replace && access(keyPath.c_str(), F_OK) == 0) {
    *error = keyPath + " exists already (--replace makes new files)";
    return false;
  }
  Key key(EVP_EC_gen("P-256"));
  Cert cert = key ? makeCert(qm, key.get(), caCert.get(), caKey.get(), false, 825) : nullptr;
  if (!key || !cert) {
    *error = "cannot make a certificate: " + sslErrors();
    return false;
  }
  // The && chain stops at the first failure and leaves its message in *error. The copy of ca.pem
  // completes the set of three that defaultTlsFiles names.
  return writeKey(keyPath, key.get(), error) && writeCert(certPath, cert.get(), error) &&
         writeCert(outDir + "/ca.pem", caCert.get(), error);
}

}  // namespace chl
