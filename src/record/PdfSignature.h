#pragma once
// A PAdES signature (baseline B-B: ETSI.CAdES.detached, the signer's certificate bound by
// signing-certificate-v2) added to a finished PDF as an incremental update, with a key and
// certificate from an NSS database, the way poppler's pdfsig takes them. The document as
// written stays byte for byte in front of the signature, so a reader shows what was signed.

#include <stdexcept>
#include <string>

namespace record {

struct SigningKey {
    std::string nssDir;    // an NSS database folder ("sql:" prefix optional)
    std::string nickname;  // the certificate's nickname in it
    std::string password;  // the key's password; empty when it has none
};

struct SignatureInfo {
    std::string reason;    // "Certificate ECL-000012, record SHA-256 …"
    std::string location;  // the laboratory's location
    std::string signedAt;  // the signing time as UTC "YYYY-MM-DDTHH:MM:SSZ"
};

class SignError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// `pdf` whole as written (one classic cross-reference table, as QPdfWriter writes it), the
// same document signed. SignError names what failed.
std::string SignPdf(const std::string& pdf, const SigningKey& key, const SignatureInfo& info);

// The signer's name (the certificate's common name), for the certificate's own text.
std::string SignerName(const SigningKey& key);

}  // namespace record
