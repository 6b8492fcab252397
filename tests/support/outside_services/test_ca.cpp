/*
 * Makes a set of P-256 certificates with libcrypto, stores them as PEM files and reads them back
 * on later calls. load_or_make_certificates is the entry: ca.pem decides whether it loads or
 * makes. Making builds two self-signed CAs first, then three server certificates signed by them,
 * since a server certificate takes its issuer's name and key identifier from the finished CA.
 */
#include "support/outside_services/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace kova::outside {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when generation fails; make_certificates checks all five keys before it uses one.
Key new_key() { return Key(EVP_EC_gen("P-256"), &EVP_PKEY_free); }

// The context gives the extension text its certificates: "hash" is worked out from the subject's
// public key and "keyid" is copied from the issuer's key identifier. X509_add_ext stores a copy,
// so the extension made here is freed either way.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A certificate for `key` named `name`, signed by the issuer (itself when none).
Cert make_certificate(EVP_PKEY* key, const std::string& name, X509* issuer, EVP_PKEY* issuer_key,
                      const std::vector<std::string>& dns_names) {
  Cert cert(X509_new(), &X509_free);
  X509* x = cert.get();
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(x, 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial below 2^127, so its signed DER form fits in the same 16
  // bytes: a first byte of 0xFF becomes 0x7F.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(x));
  BN_free(number);
  // Validity starts a day ago, so a clock somewhat behind still accepts the certificate, and ends
  // 3650 days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  // Without an issuer the certificate signs itself. The subject has to be filled in by this point,
  // because a self-signed certificate copies it as its issuer name.
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  // Needs the public key set above. A CA's own identifier is also what "keyid:always" below looks
  // up, and a server certificate fails without it.
  bool ok = add_extension(x, signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    ok = ok && add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Builds one list from all names: {"a.example", "b.example"} becomes
    // "DNS:a.example,DNS:b.example".
    std::string alt;
    for (const std::string& host : dns_names) alt += (alt.empty() ? "DNS:" : ",DNS:") + host;
    ok = ok && add_extension(x, signer, NID_authority_key_identifier, "keyid:always") &&
         add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         add_extension(x, signer, NID_key_usage, "critical,digitalSignature") &&
         add_extension(x, signer, NID_ext_key_usage, "serverAuth") && add_extension(x, signer, NID_subject_alt_name, alt);
  }
  // Signing comes last because the signature covers every field and extension. A null certificate
  // tells the caller that an extension or the signature failed.
  if (!ok || X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) == 0) return Cert(nullptr, &X509_free);
  return cert;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // The data pointer belongs to the BIO, so the bytes are copied out before it is freed.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase are given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::filesystem::path& path, const std::string& text) {
  const auto partial = path.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  return !error;
}

// `hosts` must not be empty, since its first entry becomes the common name. The valid and
// untrusted certificates carry the same names and differ in their CA; the wrong-name one shares
// the valid one's CA and differs in its name. The CAs' private keys are dropped on return, so no
// further certificate can be signed by them later.
Result<ServiceCertificates> make_certificates(const std::vector<std::string>& hosts) {
  Key ca_key = new_key(), other_ca_key = new_key();
  Key valid_key = new_key(), wrong_key = new_key(), untrusted_key = new_key();
  if (!ca_key || !other_ca_key || !valid_key || !wrong_key || !untrusted_key) return fail("EC key generation failed");
  Cert ca = make_certificate(ca_key.get(), "Kova Outside Services Test CA", nullptr, nullptr, {});
  Cert other_ca = make_certificate(other_ca_key.get(), "Untrusted Test CA", nullptr, nullptr, {});
  if (!ca || !other_ca) return fail("CA certificate failed");
  Cert valid = make_certificate(valid_key.get(), hosts.front(), ca.get(), ca_key.get(), hosts);
  Cert wrong = make_certificate(wrong_key.get(), "other.kova.example", ca.get(), ca_key.get(), {"other.kova.example"});
  Cert untrusted = make_certificate(untrusted_key.get(), hosts.front(), other_ca.get(), other_ca_key.get(), hosts);
  if (!valid || !wrong || !untrusted) return fail("server certificate failed");
  return ServiceCertificates{pem_of(ca.get()),
                             {pem_of(valid.get()), pem_of(valid_key.get())},
                             {pem_of(wrong.get()), pem_of(wrong_key.get())},
                             {pem_of(untrusted.get()), pem_of(untrusted_key.get())}};
}

}  // namespace

Result<ServiceCertificates> load_or_make_certificates(const std::string& folder, const std::vector<std::string>& hosts) {
  const std::filesystem::path dir(folder);
  // The order here must match `texts` and `slots` below, which are paired with it by index.
  const char* names[] = {"ca.pem", "valid.pem", "valid.key", "wrong-name.pem", "wrong-name.key", "untrusted.pem",
                         "untrusted.key"};
  // An existing set is loaded as it stands; `hosts` counts only when the set is made.
  if (!std::filesystem::exists(dir / "ca.pem")) {
    auto made = make_certificates(hosts);
    if (!made) return made;
    const std::string* texts[] = {&made->ca_pem,
                                  &made->valid.certificate_pem,
                                  &made->valid.key_pem,
                                  &made->wrong_name.certificate_pem,
                                  &made->wrong_name.key_pem,
                                  &made->untrusted.certificate_pem,
                                  &made->untrusted.key_pem};
    // The CA goes last: its file tells that the set is complete.
    for (int i = 6; i >= 0; --i)
      if (!write_file(dir / names[i], *texts[i])) return fail(std::string("cannot write ") + names[i]);
    return made;
  }
  ServiceCertificates out;
  std::string* slots[] = {&out.ca_pem,
                          &out.valid.certificate_pem,
                          &out.valid.key_pem,
                          &out.wrong_name.certificate_pem,
                          &out.wrong_name.key_pem,
                          &out.untrusted.certificate_pem,
                          &out.untrusted.key_pem};
  for (int i = 0; i < 7; ++i) *slots[i] = read_file(dir / names[i]);
  return out;
}

}  // namespace kova::outside
