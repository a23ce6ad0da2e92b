/*
 * Signs a PDF by appending an incremental update. PdfFile reads the cross-reference chain to find
 * the catalog, the first page and the trailer. SignPdf then appends a signature dictionary and a
 * widget field, extends the page's annotations and the catalog, and writes a new table whose
 * trailer points back to the old one through /Prev. It fills /ByteRange with fixed-width numbers
 * and hashes every byte except the /Contents hex string. CmsSignature builds a detached CMS
 * SignedData with an NSS key, and its hex is written over the zero-filled placeholder. SignerName
 * and SignPdf each open their own read-only NSS context through NssSession, which closes it when
 * it goes out of scope.
 */
#include "record/PdfSignature.h"

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <secitem.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace record {
namespace {

// Room for the CMS signature: a 4096-bit key's signature with a chain of a few certificates
// takes under 8 kB.
constexpr size_t kSignatureBytes = 16384;
// The /ByteRange numbers are written in a fixed width, so that filling them in moves nothing.
constexpr int kByteRangeDigits = 10;
// The /T of the single signature field. A fixed name cannot clash with another field, because
// SignPdf refuses any PDF whose catalog already has an /AcroForm.
constexpr std::string_view kFieldName = "Signature1";
// id-aa-signingCertificateV2 (RFC 5035), DER.
constexpr std::array<unsigned char, 11> kSigningCertificateV2Oid = {
    0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x02, 0x2F};
// The digest length in bytes; Sha256 sizes its output buffer from it.
constexpr size_t kSha256Bytes = 32;

// Each check in this file reports through here, so callers catch one exception type, SignError.
[[noreturn]] void Fail(const std::string& what) {
    throw SignError(what);
}

// ---- the PDF as QPdfWriter writes it: objects at offsets, one cross-reference table ----

bool IsPdfSpace(char c) {
    // The PDF whitespace set, which includes NUL.
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// Returns the first non-space index at or after `at`, or text.size() when only space is left.
size_t SkipSpace(std::string_view text, size_t at) {
    while (at < text.size() && IsPdfSpace(text[at])) ++at;
    return at;
}

// Reads an unsigned decimal after any space and moves `at` past its digits. For example, " 12 0 R"
// read from 0 gives 12 and leaves `at` at 3. No digits, or more than 18, gives nullopt, which
// keeps std::stoll from overflowing.
std::optional<long long> NumberAt(std::string_view text, size_t& at) {
    at = SkipSpace(text, at);
    const size_t start = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == start || at - start > 18) return std::nullopt;
    return std::stoll(std::string(text.substr(start, at - start)));
}

// The object number of "/Key N 0 R" in a dictionary's text, if the key is there.
std::optional<int> ReferenceOf(std::string_view dictionary, std::string_view key) {
    // The key must be followed by a space or a line break. npos is the largest size_t, so std::min
    // picks whichever match comes first and is npos only when neither was found.
    const size_t found = dictionary.find(std::string(key) + " ");
    const size_t foundBreak = dictionary.find(std::string(key) + "\n");
    size_t at = std::min(found, foundBreak);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    // Expects "N G R": "/Pages 3 0 R" gives 3. The generation's value is read but not checked.
    const auto number = NumberAt(dictionary, at);
    const auto generation = NumberAt(dictionary, at);
    at = SkipSpace(dictionary, at);
    if (!number || !generation || at >= dictionary.size() || dictionary[at] != 'R')
        return std::nullopt;
    return static_cast<int>(*number);
}

// An index over a PDF with classic cross-reference tables, following /Prev back through earlier
// updates. It holds only a view, so the caller's text must outlive it. Only in-use generation-0
// objects are indexed.
class PdfFile {
  public:
    explicit PdfFile(std::string_view text) : text_(text) {
        // Updates are appended, so the last "startxref" names the newest table.
        const size_t startxref = text_.rfind("startxref");
        if (startxref == std::string_view::npos) Fail("the PDF has no cross-reference table");
        size_t at = startxref + std::string_view("startxref").size();
        const auto xref = NumberAt(text_, at);
        if (!xref || static_cast<size_t>(*xref) >= text_.size())
            Fail("the PDF's cross-reference offset is wrong");
        xrefOffset_ = static_cast<size_t>(*xref);
        // ReadTable fills offsets_ and trailer_, which the trailer lookups below need.
        ReadTable(xrefOffset_);
        const auto size = ReferenceCount();
        const auto root = ReferenceOf(trailer_, "/Root");
        if (!size || !root) Fail("the PDF's trailer names no /Size or /Root");
        size_ = *size;
        root_ = *root;
        // /Info is optional; SignPdf copies it into the new trailer only when present.
        info_ = ReferenceOf(trailer_, "/Info");
    }

    int Size() const { return size_; }
    int Root() const { return root_; }
    std::optional<int> Info() const { return info_; }
    size_t XrefOffset() const { return xrefOffset_; }

    // What lies between "N 0 obj" and "endobj".
    std::string_view Body(int number) const {
        const auto found = offsets_.find(number);
        if (found == offsets_.end()) Fail("the PDF has no object " + std::to_string(number));
        size_t at = found->second;
        const auto n = NumberAt(text_, at);
        const auto generation = NumberAt(text_, at);
        at = SkipSpace(text_, at);
        // The header at the recorded offset must repeat the object number, so a table pointing to
        // the wrong place is caught here and not read as another object.
        if (!n || *n != number || !generation || text_.substr(at, 3) != "obj")
            Fail("the PDF's object " + std::to_string(number) + " is not where its table says");
        at += 3;
        const size_t end = text_.find("endobj", at);
        if (end == std::string_view::npos)
            Fail("the PDF's object " + std::to_string(number) + " has no end");
        return text_.substr(at, end - at);
    }

  private:
    // Reads one section: subsections of "first count", each followed by count entries of "offset
    // generation kind", up to the keyword "trailer", then recurses into the section named by
    // /Prev.
    void ReadTable(size_t at) {
        if (text_.substr(at, 4) != "xref") Fail("the PDF's cross-reference table is not a table");
        at += 4;
        for (;;) {
            at = SkipSpace(text_, at);
            if (text_.substr(at, 7) == "trailer") break;
            const auto first = NumberAt(text_, at);
            const auto count = NumberAt(text_, at);
            if (!first || !count) Fail("the PDF's cross-reference table cannot be read");
            for (long long i = 0; i < *count; ++i) {
                const auto offset = NumberAt(text_, at);
                const auto generation = NumberAt(text_, at);
                at = SkipSpace(text_, at);
                if (!offset || !generation || at >= text_.size())
                    Fail("the PDF's cross-reference table cannot be read");
                const char kind = text_[at++];
                // Free entries are skipped. emplace never overwrites, and newer sections are read
                // first, so the newest offset of an object wins: object 5 at 900 in an update and
                // at 300 in the original keeps 900.
                if (kind == 'n' && *generation == 0)
                    offsets_.emplace(static_cast<int>(*first + i), static_cast<size_t>(*offset));
            }
        }
        const size_t open = text_.find("<<", at);
        const size_t close = text_.find(">>", open);
        if (open == std::string_view::npos || close == std::string_view::npos)
            Fail("the PDF's trailer cannot be read");
        // Only the newest trailer is kept; older ones are read only for their /Prev.
        if (trailer_.empty()) trailer_ = std::string(text_.substr(open, close + 2 - open));
        // An update before: its objects count where the newer table has none.
        if (const auto prev = ReferencePrev(text_.substr(open, close + 2 - open)); prev)
            ReadTable(*prev);
    }

    // The byte offset after /Prev, where the previous table starts.
    static std::optional<size_t> ReferencePrev(std::string_view trailer) {
        size_t at = trailer.find("/Prev");
        if (at == std::string_view::npos) return std::nullopt;
        at += 5;
        const auto offset = NumberAt(trailer, at);
        if (!offset) Fail("the PDF's trailer cannot be read");
        return static_cast<size_t>(*offset);
    }

    // /Size is one above the highest object number, and SignPdf numbers its new objects from it.
    std::optional<int> ReferenceCount() const {
        size_t at = trailer_.find("/Size");
        if (at == std::string::npos) return std::nullopt;
        at += 5;
        const auto size = NumberAt(trailer_, at);
        if (!size) return std::nullopt;
        return static_cast<int>(*size);
    }

    std::string_view text_;
    // Object number to the byte offset of its "N G obj" header.
    std::map<int, size_t> offsets_;
    std::string trailer_;
    size_t xrefOffset_ = 0;
    int size_ = 0;
    int root_ = 0;
    std::optional<int> info_;
};

// A dictionary's text with `entry` added before its closing ">>".
std::string WithEntry(std::string_view dictionary, const std::string& entry) {
    // Uses the last ">>", so the body must be trimmed first. "<< /Type /Page >>" with "/Annots [7
    // 0 R]" becomes "<< /Type /Page /Annots [7 0 R]\n>>".
    const size_t close = dictionary.rfind(">>");
    if (close == std::string_view::npos) Fail("the PDF's dictionary cannot be extended");
    return std::string(dictionary.substr(0, close)) + entry + "\n" +
           std::string(dictionary.substr(close));
}

// An array's text with `item` added before its closing "]".
std::string WithItem(std::string_view array, const std::string& item) {
    // "[4 0 R]" with "8 0 R" becomes "[4 0 R 8 0 R ]".
    const size_t close = array.rfind(']');
    if (close == std::string_view::npos) Fail("the PDF's array cannot be extended");
    return std::string(array.substr(0, close)) + " " + item + " " +
           std::string(array.substr(close));
}

// Strips PDF space at both ends, so a closing ">>" or "]" is the final byte that WithEntry and
// WithItem search for.
std::string Trimmed(std::string_view text) {
    size_t begin = SkipSpace(text, 0);
    size_t end = text.size();
    while (end > begin && IsPdfSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

// A PDF text string: UTF-16BE with its byte-order mark, so that any name survives.
std::string PdfText(std::string_view utf8) {
    // A hex string that opens with the FEFF byte-order mark.
    std::string hex = "<FEFF";
    char unit[8];
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        char32_t c = lead;
        int length = 1;
        // The lead byte sets the sequence length and its payload bits. Any byte below 0xC0,
        // including a stray continuation byte, is taken alone as its own code unit. For example,
        // C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9, written "00E9".
        if (lead >= 0xF0)
            c = lead & 0x07, length = 4;
        else if (lead >= 0xE0)
            c = lead & 0x0F, length = 3;
        else if (lead >= 0xC0)
            c = lead & 0x1F, length = 2;
        // Stops at the end of the input, so a cut-off sequence reads nothing past it. `i` still
        // advances by the full length, which ends the outer loop.
        for (int k = 1; k < length && i + static_cast<size_t>(k) < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + static_cast<size_t>(k)]) & 0x3F);
        i += static_cast<size_t>(length);
        // Above the BMP, a surrogate pair is written. U+1F600 leaves 0xF600, so the high unit is
        // 0xD800 + 0x3D = D83D and the low unit is 0xDC00 + 0x200 = DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(0xD800 + (c >> 10)));
            hex += unit;
            c = 0xDC00 + (c & 0x3FF);
        }
        std::snprintf(unit, sizeof unit, "%04X", static_cast<unsigned>(c));
        hex += unit;
    }
    return hex + ">";
}

// "2026-12-17T09:30:00Z" as a PDF date.
std::string PdfDate(const std::string& iso) {
    // Keeps only the digits, so YYYY-MM-DDTHH:MM:SSZ gives YYYYMMDDHHMMSS. Any text with exactly
    // 14 digits passes, and the result is always marked as UTC with Z.
    std::string digits;
    for (const char c : iso)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() != 14) Fail("the signing time is not YYYY-MM-DDTHH:MM:SSZ: " + iso);
    return "(D:" + digits + "Z)";
}

std::string ByteRangeNumber(size_t value) {
    char text[32];
    // Zero-pads to 10 digits, so 1234 becomes "0000001234". The placeholder and the final range
    // then have the same length.
    std::snprintf(text, sizeof text, "%0*zu", kByteRangeDigits, value);
    return text;
}

// ---- the CMS signature over NSS ----

struct NssSession {
    // Opens key.nssDir read-only as a separate context, without loading root certificates. Each
    // PK11 call here gets the session as its argument, and NSS hands that argument back to
    // Password.
    explicit NssSession(const SigningKey& key) : password(key.password) {
        NSSInitParameters parameters{};
        parameters.length = sizeof parameters;
        context = NSS_InitContext(key.nssDir.c_str(), "", "", "", &parameters,
                                  NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
        // The password callback is process-wide. It finds the password through the argument of
        // each call, not through global state.
        PK11_SetPasswordFunc(Password);
        if (context == nullptr)
            Fail("cannot open the NSS database " + key.nssDir + " (error " +
                 std::to_string(PORT_GetError()) + ")");
    }
    // Copying is deleted, so each context is shut down exactly once.
    ~NssSession() { NSS_ShutdownContext(context); }
    NssSession(const NssSession&) = delete;
    NssSession& operator=(const NssSession&) = delete;

    static char* Password(PK11SlotInfo*, PRBool retry, void* argument) {
        const auto* self = static_cast<const NssSession*>(argument);
        // Answering nullptr on a retry makes a wrong password fail once, not loop. The copy is
        // made with PORT_Strdup because NSS frees what the callback returns.
        if (retry || self->password.empty()) return nullptr;  // a wrong password is not retried
        return PORT_Strdup(self->password.c_str());
    }

    NSSInitContext* context = nullptr;
    std::string password;
};

struct CertDeleter {
    void operator()(CERTCertificate* c) const { CERT_DestroyCertificate(c); }
};
using Cert = std::unique_ptr<CERTCertificate, CertDeleter>;

// Passing the session lets NSS ask Password for a login when the token needs one.
Cert FindCert(NssSession& session, const SigningKey& key) {
    Cert cert(PK11_FindCertFromNickname(key.nickname.c_str(), &session));
    if (!cert)
        Fail("the NSS database " + key.nssDir + " has no certificate \"" + key.nickname + "\"");
    return cert;
}

std::string Sha256(std::string_view bytes) {
    std::string digest(kSha256Bytes, '\0');
    if (PK11_HashBuf(SEC_OID_SHA256, reinterpret_cast<unsigned char*>(digest.data()),
                     reinterpret_cast<const unsigned char*>(bytes.data()),
                     static_cast<PRInt32>(bytes.size())) != SECSuccess)
        Fail("SHA-256 failed");
    return digest;
}

// ---- DER, just what a CMS signed-data structure needs ----

std::string Der(unsigned char tag, std::string_view content) {
    std::string der(1, static_cast<char>(tag));
    const size_t n = content.size();
    // Short form below 128. Otherwise 0x80 ORed with the byte count, followed by the length
    // big-endian: 300 bytes encode as 82 01 2C.
    if (n < 0x80) {
        der += static_cast<char>(n);
    } else {
        std::string length;
        for (size_t v = n; v > 0; v >>= 8)
            length.insert(length.begin(), static_cast<char>(v & 0xFF));
        der += static_cast<char>(0x80 | length.size());
        der += length;
    }
    return der + std::string(content);
}

// kContext0 is the constructed, context-specific [0] tag, used for the implicit attributes, the
// certificates and the ContentInfo's explicit content.
constexpr unsigned char kInteger = 0x02, kOctetString = 0x04, kNull = 0x05, kOid = 0x06,
                        kSequence = 0x30, kSet = 0x31, kContext0 = 0xA0;

// The bytes are already the OID's DER content; only the tag and length are added.
std::string Oid(std::initializer_list<unsigned char> bytes) {
    return Der(kOid, std::string(bytes.begin(), bytes.end()));
}

// A SET OF in DER order: its members sorted by their encodings.
std::string SetOf(std::vector<std::string> members, unsigned char tag = kSet) {
    // DER sorts SET OF members by encoding. std::string compares its chars as unsigned char, which
    // gives that byte order.
    std::sort(members.begin(), members.end());
    std::string content;
    for (const auto& m : members) content += m;
    return Der(tag, content);
}

// SEQUENCE { type, SET { value } } with exactly one value.
std::string Attribute(const std::string& type, const std::string& value) {
    return Der(kSequence, type + SetOf({value}));
}

// Built once on first use and shared by the content-type attribute and the encapsulated content
// info.
const std::string& OidData() {
    static const std::string oid = Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
    return oid;
}

std::string Sha256Algorithm() {
    return Der(kSequence,
               Oid({0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}) + Der(kNull, ""));
}

// Copies a SECItem's bytes into a string.
std::string ItemBytes(const SECItem& item) {
    return {reinterpret_cast<const char*>(item.data), item.len};
}

struct KeyDeleter {
    void operator()(SECKEYPrivateKey* k) const { SECKEY_DestroyPrivateKey(k); }
};

// SigningCertificateV2 ::= SEQUENCE { SEQUENCE OF ESSCertIDv2 { certHash } }, SHA-256 being
// the default hash algorithm and left out.
std::string SigningCertificateV2(const CERTCertificate& cert) {
    // certHash is SHA-256 over the certificate's whole DER encoding; no issuerSerial is included.
    return Der(kSequence,
               Der(kSequence, Der(kSequence, Der(kOctetString, Sha256(ItemBytes(cert.derCert))))));
}

// A detached CMS signed-data (RFC 5652) over `digest`, by the certificate's own key, with the
// signed attributes CAdES asks for: content type, message digest, signing-certificate-v2.
std::string CmsSignature(NssSession& session, const SigningKey& key, const std::string& digest) {
    const Cert cert = FindCert(session, key);
    const std::unique_ptr<SECKEYPrivateKey, KeyDeleter> privateKey(
        PK11_FindKeyByAnyCert(cert.get(), &session));
    if (!privateKey)
        Fail("the NSS database " + key.nssDir + " holds no key for \"" + key.nickname +
             "\" (or its password was not given)");
    SECOidTag signingAlgorithm = SEC_OID_UNKNOWN;
    std::string signatureAlgorithm;
    // The key type sets both the NSS algorithm used to sign and the AlgorithmIdentifier written
    // into the SignerInfo, so the two always match.
    switch (SECKEY_GetPrivateKeyType(privateKey.get())) {
        case rsaKey:
            signingAlgorithm = SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION;
            signatureAlgorithm =
                Der(kSequence,
                    Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}) + Der(kNull, ""));
            break;
        case ecKey:
            signingAlgorithm = SEC_OID_ANSIX962_ECDSA_SHA256_SIGNATURE;
            signatureAlgorithm =
                Der(kSequence, Oid({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));
            break;
        default:
            Fail("the key of \"" + key.nickname + "\" is neither RSA nor EC");
    }

    // SetOf sorts the three attributes by encoding, so their written order can differ from the
    // order listed. The message digest is the hash of the PDF's byte ranges.
    const std::string signedAttributes =
        SetOf({Attribute(Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}), OidData()),
               Attribute(Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}),
                         Der(kOctetString, digest)),
               Attribute(Der(kOid, std::string(kSigningCertificateV2Oid.begin(),
                                               kSigningCertificateV2Oid.end())),
                         SigningCertificateV2(*cert))});
    SECItem signature{siBuffer, nullptr, 0};
    // SEC_SignData hashes the DER SET of attributes with SHA-256 and signs that hash.
    if (SEC_SignData(&signature, reinterpret_cast<const unsigned char*>(signedAttributes.data()),
                     static_cast<int>(signedAttributes.size()), privateKey.get(),
                     signingAlgorithm) != SECSuccess)
        Fail("signing with \"" + key.nickname + "\" failed (NSS error " +
             std::to_string(PORT_GetError()) + ")");
    const std::string signatureBytes = ItemBytes(signature);
    // PR_FALSE frees only the data, because the SECItem itself lives on the stack.
    SECITEM_FreeItem(&signature, PR_FALSE);

    // In the SignerInfo the signed attributes are [0] IMPLICIT; they were signed as a SET.
    std::string attributesField = signedAttributes;
    // Only the tag byte changes, from 0x31 to 0xA0. Length and content stay byte-for-byte as
    // signed, which verification needs.
    attributesField[0] = static_cast<char>(kContext0);
    const std::string issuerAndSerial =
        Der(kSequence, ItemBytes(cert->derIssuer) + Der(kInteger, ItemBytes(cert->serialNumber)));
    // Version 1 goes with an issuerAndSerialNumber signer identifier.
    const std::string signerInfo = Der(
        kSequence, Der(kInteger, "\x01") + issuerAndSerial + Sha256Algorithm() + attributesField +
                       signatureAlgorithm + Der(kOctetString, signatureBytes));
    // The encapsulated content carries only its type, with no content, because the signature is
    // detached. Only the signer's own certificate goes into [0], not a chain.
    const std::string signedData = Der(
        kSequence, Der(kInteger, "\x01") + SetOf({Sha256Algorithm()}) + Der(kSequence, OidData()) +
                       Der(kContext0, ItemBytes(cert->derCert)) + SetOf({signerInfo}));
    return Der(kSequence, Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}) +
                              Der(kContext0, signedData));
}

// Uppercase, two characters per byte. A CMS of at most kSignatureBytes therefore fits the
// placeholder.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

}  // namespace

// Opens its own session, returns the subject's common name, and falls back to the nickname when
// there is none. PORT_Free releases NSS's copy of the name.
std::string SignerName(const SigningKey& key) {
    NssSession session(key);
    const Cert cert = FindCert(session, key);
    char* name = CERT_GetCommonName(&cert->subject);
    if (name == nullptr) return key.nickname;
    std::string text = name;
    PORT_Free(name);
    return text;
}

std::string SignPdf(const std::string& pdf, const SigningKey& key, const SignatureInfo& info) {
    const PdfFile file(pdf);
    const std::string_view catalog = file.Body(file.Root());
    // With no form present, the /AcroForm added below is the only one, and its /Fields holds just
    // the new field.
    if (catalog.find("/AcroForm") != std::string_view::npos)
        Fail("the PDF has a form already; it is signed as written by praxen-cal only");
    const auto pages = ReferenceOf(catalog, "/Pages");
    if (!pages) Fail("the PDF's catalog names no pages");
    // The first page: the first of /Kids.
    const std::string_view pageTree = file.Body(*pages);
    const size_t kids = pageTree.find("/Kids");
    if (kids == std::string_view::npos) Fail("the PDF's page tree has no /Kids");
    // Takes the first number after the '[' that follows /Kids as the page object that receives the
    // field.
    size_t at = pageTree.find('[', kids) + 1;
    const auto firstPage = NumberAt(pageTree, at);
    if (!firstPage) Fail("the PDF's page tree names no page");
    const int page = static_cast<int>(*firstPage);
    const std::string_view pageBody = file.Body(page);
    // /Annots may be a reference to an array object, an inline array, or absent. The branches
    // below extend the first, refuse the second and add the third.
    const auto annotsReference = ReferenceOf(pageBody, "/Annots");

    // New numbers start at the old /Size: with /Size 12, the signature is 12, the field 13, and
    // the new /Size 14.
    const int signature = file.Size();
    const int field = signature + 1;
    const std::string fieldReference = std::to_string(field) + " 0 R";

    // The objects of the update, in number order; the page's annotations either grow in the
    // array object they are in, or the page gets an array of its own.
    std::vector<std::pair<int, std::string>> objects;
    // 32768 zeros. Any part the hex signature does not cover stays zero.
    const std::string placeholder(kSignatureBytes * 2, '0');
    // Three 10-digit zero fields, the same length as the final range, so it can be overwritten in
    // place.
    const std::string rangePlaceholder =
        "[0 " + ByteRangeNumber(0) + " " + ByteRangeNumber(0) + " " + ByteRangeNumber(0) + "]";
    objects.emplace_back(signature,
                         "<<\n/Type /Sig\n/Filter /Adobe.PPKLite\n/SubFilter /ETSI.CAdES.detached\n"
                         "/ByteRange " +
                             rangePlaceholder + "\n/Contents <" + placeholder + ">\n/M " +
                             PdfDate(info.signedAt) + "\n/Reason " + PdfText(info.reason) +
                             "\n/Location " + PdfText(info.location) + "\n>>");
    // An invisible widget with an empty /Rect. /V points to the signature dictionary and /P to its
    // page.
    objects.emplace_back(field, "<<\n/Type /Annot\n/Subtype /Widget\n/FT /Sig\n/T (" +
                                    std::string(kFieldName) + ")\n/V " + std::to_string(signature) +
                                    " 0 R\n/Rect [0 0 0 0]\n/F 132\n/P " + std::to_string(page) +
                                    " 0 R\n>>");
    // The array object gets a new version under its old number, which the new table points to.
    if (annotsReference) {
        objects.emplace_back(*annotsReference,
                             WithItem(Trimmed(file.Body(*annotsReference)), fieldReference));
    } else if (pageBody.find("/Annots") != std::string_view::npos) {
        Fail("the PDF's first page has annotations in a form this signer does not extend");
    } else {
        objects.emplace_back(page,
                             WithEntry(Trimmed(pageBody), "/Annots [" + fieldReference + "]"));
    }
    // The catalog also gets a new version under its own number.
    objects.emplace_back(file.Root(),
                         WithEntry(Trimmed(catalog),
                                   "/AcroForm << /Fields [" + fieldReference + "] /SigFlags 3 >>"));
    // Sorting by object number makes the appended objects, and the table built from `offsets`,
    // ascend.
    std::sort(objects.begin(), objects.end());

    std::string signedPdf = pdf;
    // Makes sure the first new "N 0 obj" starts on its own line.
    if (signedPdf.back() != '\n') signedPdf += '\n';
    std::map<int, size_t> offsets;
    for (const auto& [number, body] : objects) {
        offsets[number] = signedPdf.size();
        signedPdf += std::to_string(number) + " 0 obj\n" + body + "\nendobj\n";
    }
    const size_t xref = signedPdf.size();
    signedPdf += "xref\n";
    char line[32];
    // One subsection "N 1" per object. Each entry is exactly 20 bytes: a 10-digit offset,
    // generation 00000, "n", a space and a newline.
    for (const auto& [number, offset] : offsets) {
        signedPdf += std::to_string(number) + " 1\n";
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        signedPdf += line;
    }
    // /Prev chains to the old table, so readers still find every object this update leaves
    // unchanged.
    signedPdf += "trailer\n<<\n/Size " + std::to_string(field + 1) + "\n/Root " +
                 std::to_string(file.Root()) + " 0 R\n";
    if (file.Info()) signedPdf += "/Info " + std::to_string(*file.Info()) + " 0 R\n";
    signedPdf += "/Prev " + std::to_string(file.XrefOffset()) + "\n>>\nstartxref\n" +
                 std::to_string(xref) + "\n%%EOF\n";

    // The byte range: everything but the hex string of /Contents, its brackets included.
    const size_t contents = signedPdf.find("/Contents <", offsets[signature]) + 10;
    const size_t afterContents = contents + 2 + placeholder.size();
    const std::string range = "[0 " + ByteRangeNumber(contents) + " " +
                              ByteRangeNumber(afterContents) + " " +
                              ByteRangeNumber(signedPdf.size() - afterContents) + "]";
    // The same-length replacement moves no byte, so `contents` and `afterContents` stay valid. The
    // range must be written before hashing, because it lies inside the hashed bytes.
    const size_t rangeAt = signedPdf.find(rangePlaceholder, offsets[signature]);
    signedPdf.replace(rangeAt, range.size(), range);

    // NSS is opened only after the update is built, and the session lives until the return,
    // covering CmsSignature.
    NssSession session(key);
    const std::string digest =
        Sha256(signedPdf.substr(0, contents) + signedPdf.substr(afterContents));
    const std::string cms = CmsSignature(session, key, digest);
    if (cms.size() > kSignatureBytes) Fail("the signature is larger than its room in the PDF");
    const std::string hex = Hex(cms);
    // Writes the hex after the '<'. Zeros after it pad out the placeholder.
    signedPdf.replace(contents + 1, hex.size(), hex);
    return signedPdf;
}

}  // namespace record
