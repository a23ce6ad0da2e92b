// A build without NSS signs no PDF, and says so where a signature is asked for.
#include "record/PdfSignature.h"

namespace record {
namespace {

constexpr char kNoSigning[] = "this build signs no PDF: it was built without NSS";

}  // namespace

std::string SignPdf(const std::string&, const SigningKey&, const SignatureInfo&) {
    throw SignError(kNoSigning);
}

std::string SignerName(const SigningKey&) {
    throw SignError(kNoSigning);
}

}  // namespace record
