/*
 * Provides the remote link's TLS identity and contexts, with trust resting on a certificate
 * fingerprint instead of an authority. The server side loads a stored key and certificate, or
 * makes and stores a self-signed pair, then builds a TLS 1.3 context and publishes the fingerprint
 * in the shared state under tlsMut. The client context accepts the certificate it is shown, and
 * TlsPinMatches does the comparison with a configured pin. OpenSSL objects passed out through
 * pointers belong to the caller.
 */
#include "remote/remote_tls.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "state/works.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/settings.h"
#include "remote/remote_conn.h"

namespace {

// Opens a system path for reading when it is a regular file; null otherwise.
FILE* open_regular(const char* sys_path, bool* present) {
  // lstat does not follow links, so a symbolic link counts as present but not regular: it is not
  // opened, and identity then moves it aside.
  struct stat st{};
  *present = ::lstat(plat_path(sys_path).c_str(), &st) == 0;
  if (!*present || !S_ISREG(st.st_mode)) return nullptr;
  // The mask picks the group and other permission bits: 0600 gives 0, 0644 gives 044 and a log
  // line. The file is read in both cases.
  if (st.st_mode & 077) zlog_err("%s is readable by others: it holds the remote link's key", sys_path);
  return plat_fopen(sys_path, "r");
}

// Reads the stored pair; true when both are there, readable and match.
// *any tells whether either file exists at all.
bool load_pair(EVP_PKEY** key, X509** cert, bool* any) {
  bool keyThere = false, certThere = false;
  FILE* kf = open_regular(kTlsKeyFile, &keyThere);
  FILE* cf = open_regular(kTlsCertFile, &certThere);
  *any = keyThere || certThere;
  *key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
  *cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
  if (kf) std::fclose(kf);
  if (cf) std::fclose(cf);
  // The two files must belong together, not just parse. On failure both pointers are set to null,
  // so the caller has nothing to free.
  if (*key && *cert && X509_check_private_key(*cert, *key) == 1) return true;
  ERR_clear_error();
  EVP_PKEY_free(*key);
  X509_free(*cert);
  *key = nullptr;
  *cert = nullptr;
  return false;
}

// Moves an unreadable key or certificate out of the way (kept for a look).
void set_aside(const char* sys_path) {
  const std::string from = plat_path(sys_path);
  struct stat st{};
  // Either file may be missing when only the other one was found, and then there is nothing to
  // move.
  if (::lstat(from.c_str(), &st) != 0) return;
  const std::string bad = std::string(sys_path) + ".bad";
  // The lock is held from the switch to writable until the switch back, so another holder cannot
  // find the directory turned read-only in the middle of its own write.
  std::lock_guard<std::mutex> lk(setdir_lock());
  if (setdir_remount_rw() != 0) return;
  if (std::rename(from.c_str(), plat_path(bad.c_str()).c_str()) == 0)
    zlog_err("remote TLS: %s cannot be used, set aside as %s; a new key is made", sys_path, bad.c_str());
  else
    zlog_err("remote TLS: %s cannot be used nor set aside, error %d", sys_path, errno);
  setdir_remount_ro();
}

// A new P-256 key and a self-signed certificate for it.
bool make_pair(EVP_PKEY** key, X509** cert) {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* x = k ? X509_new() : nullptr;
  BIGNUM* serial = BN_new();
  // Version 2 means X.509 v3, as the field counts from 0. The chain stops at the first failure,
  // and x is null if the key could not be made, so the later calls see valid objects.
  bool ok = x && serial && X509_set_version(x, 2) == 1 && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(x)) != nullptr &&
            X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(x), kTlsCertDays, 0, nullptr) != nullptr &&
            X509_set_pubkey(x, k) == 1;
  if (ok) {
    // The name belongs to the certificate and is not freed here. Using it as issuer too makes the
    // certificate self-signed; signing comes last because the signature covers all the other
    // fields.
    X509_NAME* n = X509_get_subject_name(x);
    ok = X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("ZorJib remote link"),
                                    -1, -1, 0) == 1 &&
         X509_set_issuer_name(x, n) == 1 && X509_sign(x, k, EVP_sha256()) > 0;
  }
  // The certificate holds its own copy of the serial number, so this one is freed on success as
  // well as on failure.
  BN_free(serial);
  if (!ok) {
    zlog_err("remote TLS: no key could be made: %s", conn_tls_error("no detail").c_str());
    EVP_PKEY_free(k);
    X509_free(x);
    return false;
  }
  *key = k;
  *cert = x;
  return true;
}

bool store_pair(EVP_PKEY* key, X509* cert) {
  // The key is written first and the certificate only if that worked, so a failed key write does
  // not leave a new certificate beside it.
  const bool keyOk = setdir_write(
                         kTlsKeyFile,
                         [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1; },
                         0600) == 0;
  const bool certOk =
      keyOk && setdir_write(kTlsCertFile, [&](FILE* f) { return PEM_write_X509(f, cert) == 1; }, 0600) == 0;
  ERR_clear_error();
  return certOk;
}

// The stored pair, or a new one stored in its place.
bool identity(EVP_PKEY** key, X509** cert) {
  bool any = false;
  if (load_pair(key, cert, &any)) return true;
  if (any) {
    // Both files go, even if only one is bad, since they are useful only as a pair. The new pair
    // has another fingerprint, so pins taken from the old one stop matching.
    set_aside(kTlsKeyFile);
    set_aside(kTlsCertFile);
  }
  if (!make_pair(key, cert)) return false;
  // A failed store still returns true: the pair in memory works for now, but the next call makes
  // another with a different fingerprint.
  if (!store_pair(*key, *cert))
    zlog_err("remote TLS: the new key could not be stored; it lasts until the server stops");
  else
    zlog_info("remote TLS: new key and certificate stored in %s and %s", kTlsKeyFile, kTlsCertFile);
  return true;
}

// The 64 digits of a pin or fingerprint, upper case, without colons; ""
// when the text is not one.
std::string digits_of(const std::string& text) {
  std::string d;
  if (text.empty() || !plat_tls_pin_well_formed(text)) return d;
  for (char c : text)
    if (c != ':') d += char(std::toupper(static_cast<unsigned char>(c)));
  return d;
}

}  // namespace

std::string TlsFingerprint(X509* cert) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), d, &n) != 1) return "";
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (unsigned int i = 0; i < n; ++i) {
    // The 32 digest bytes become 64 digits with 31 colons between them, 95 characters in all; a
    // byte 0xA5 is written as A5.
    if (i) s += ':';
    s += kHex[d[i] >> 4];
    s += kHex[d[i] & 15];
  }
  return s;
}

bool TlsPinMatches(const std::string& pin, const std::string& fingerprint) {
  const std::string a = digits_of(pin), b = digits_of(fingerprint);
  // Malformed text gives an empty string, and two empty strings would compare as equal below, so
  // they are refused here.
  if (a.empty() || b.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;  // both 64 digits
}

// Reading the fingerprint can have a lasting effect: with no usable pair stored, one is made and
// stored. On false the caller's string is left unchanged.
bool TlsServerIdentity(std::string* fingerprint) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (!identity(&key, &cert)) return false;
  *fingerprint = TlsFingerprint(cert);
  EVP_PKEY_free(key);
  X509_free(cert);
  return true;
}

SSL_CTX* TlsServerContext(works* w) {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  if (!identity(&key, &cert)) return nullptr;
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = ctx && SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) == 1 && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  const std::string fp = TlsFingerprint(cert);
  // The context took its own references to the key and certificate, so these are released whether
  // or not the setup worked.
  EVP_PKEY_free(key);
  X509_free(cert);
  if (!ok) {
    zlog_err("remote TLS: server context refused: %s", conn_tls_error("no detail").c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // One peer at a time and no resumption: no session tickets to hand out.
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  {
    // TlsShownFingerprint reads this text under the same mutex, so a reader cannot see it half
    // written.
    std::lock_guard<std::mutex> lk(w->remote.tlsMut);
    std::snprintf(w->remote.tlsFingerprint, sizeof w->remote.tlsFingerprint, "%s", fp.c_str());
  }
  zlog_info("remote TLS certificate SHA-256 fingerprint %s", fp.c_str());
  ztrace("remote TLS certificate SHA-256 fingerprint %s\n", fp.c_str());
  return ctx;
}

// A finished handshake says nothing about who the server is; the caller still has to compare the
// peer's fingerprint with TlsPinMatches before relying on the connection.
SSL_CTX* TlsClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION) != 1) {
    zlog_err("remote TLS: client context refused: %s", conn_tls_error("no detail").c_str());
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // The pin is the whole check (made once the handshake is done); a
  // self-signed certificate has no authority to chain to.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  return ctx;
}

void TlsFreeContext(SSL_CTX* ctx) { SSL_CTX_free(ctx); }

std::string TlsShownFingerprint(works* w) {
  // The returned string is built before the lock is released, so the caller gets a complete copy
  // of its own.
  std::lock_guard<std::mutex> lk(w->remote.tlsMut);
  return w->remote.tlsFingerprint;
}
