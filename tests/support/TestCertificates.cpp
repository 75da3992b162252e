// A throwaway certificate authority and a server certificate signed by it, made with
// OpenSSL when a suite first needs them.
#include "support/HttpTestServer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace kxtest {

namespace {

// Builds one extension from its text form and adds it. X509_add_ext stores a copy, so the
// extension made here is freed whether or not that worked.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid" are worked out from the certificates in this context, so
    // the subject's public key must be set before extensions are added.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension)
        return false;
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// Returns a signed certificate that the caller must free, or null when an extension or the signing
// fails. With a null issuer and issuerKey it is self-signed: its own name is the issuer and its
// own key signs.
X509* makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca)
{
    X509* certificate = X509_new();
    // The field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
    // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : certificate;
    bool good = true;
    if (ca) {
        good = addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE") &&
               addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
               addExtension(certificate, signer, NID_subject_key_identifier, "hash");
    } else {
        // Clients match the host they connect to against the alternative names, so both forms are
        // listed. "keyid" copies the issuer's subject key identifier, which the CA branch above
        // adds.
        good = addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE") &&
               addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature") &&
               addExtension(certificate, signer, NID_ext_key_usage, "serverAuth") &&
               addExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
               addExtension(certificate, signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers every field and extension set before it.
    if (!good || X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) == 0) {
        X509_free(certificate);
        return nullptr;
    }
    return certificate;
}

bool writeCertificate(const std::string& path, X509* certificate)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    const bool written = PEM_write_X509(file, certificate) == 1;
    // The file is closed even after a failed write, and the close counts too, since buffered data
    // may only reach the disk then.
    return std::fclose(file) == 0 && written;
}

bool writeKey(const std::string& path, EVP_PKEY* key)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return false;
    // No cipher and no passphrase: the key is stored unencrypted.
    const bool written = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    return std::fclose(file) == 0 && written;
}

TestCertificates make(const TempDir& folder)
{
    TestCertificates made;
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* serverKey = EVP_EC_gen("P-256");
    // Each step needs the one before, so a failure passes down as null, ok stays false, and the
    // frees below accept null.
    X509* ca = caKey ? makeCertificate(caKey, "Velmora Test CA", nullptr, nullptr, 1, true) : nullptr;
    X509* server = ca && serverKey ? makeCertificate(serverKey, "127.0.0.1", ca, caKey, 2, false) : nullptr;
    if (server) {
        made.caFile = folder.file("ca.pem");
        made.certFile = folder.file("server.pem");
        made.keyFile = folder.file("server-key.pem");
        // The server sends its own certificate; the CA stays with the client.
        made.ok = writeCertificate(made.caFile, ca) && writeCertificate(made.certFile, server) &&
                  writeKey(made.keyFile, serverKey);
    }
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return made;
}

} // namespace

const TestCertificates& Certificates()
{
    // Declared before the certificates because make writes into it; the files last until the
    // folder is destroyed at process exit.
    static TempDir folder;
    static const TestCertificates certificates = make(folder);
    return certificates;
}

} // namespace kxtest
