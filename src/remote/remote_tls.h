// TLS for the remote link (remote_tls = 1): TLS 1.3 only; the server shows
// a self-signed certificate whose key it makes at its first start, and the
// client accepts exactly the certificate whose SHA-256 fingerprint it was
// given (remote_tls_pin), with no certificate authority involved.
#pragma once
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct x509_st X509;

struct works;

constexpr const char* kTlsKeyFile = "/opt/set/remote_tls.key";   // PEM private key, owner only
constexpr const char* kTlsCertFile = "/opt/set/remote_tls.crt";  // PEM self-signed certificate
constexpr int kTlsCertDays = 36500;                              // validity of a made certificate

// The SHA-256 of the certificate's DER as colon-separated upper-case hex,
// the form "openssl x509 -noout -fingerprint -sha256" prints.
std::string TlsFingerprint(X509* cert);
// Whether a fingerprint equals a pin, ignoring case and colons (constant
// time over the digits); an empty or malformed pin matches nothing.
bool TlsPinMatches(const std::string& pin, const std::string& fingerprint);
// The server's key and certificate under /opt/set: loaded when both are
// readable and belong together, else the unreadable ones are set aside
// (renamed *.bad, logged) and a new pair is made and stored. The
// certificate's fingerprint goes to *fingerprint. false when no pair could
// be had (logged).
bool TlsServerIdentity(std::string* fingerprint);
// The server's context with its identity (TlsServerIdentity), its
// fingerprint logged and kept for the information page; null on failure.
SSL_CTX* TlsServerContext(works* w);
// The client's context: TLS 1.3, the peer checked by its pin after the
// handshake (TlsPinMatches), never by a certificate authority.
SSL_CTX* TlsClientContext();
void TlsFreeContext(SSL_CTX* ctx);
// The server's fingerprint as the information page shows it ("" none).
std::string TlsShownFingerprint(works* w);
