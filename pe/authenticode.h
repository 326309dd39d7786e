// Whether an image carries an Authenticode signature, and whose: the subject's common name (CN) of
// the certificate that signed it, read from the PKCS#7 SignedData in the image's security
// directory. The DER is read only as far as that name, every length checked against what holds
// it. Nothing is verified: whether the signature holds is for signtool or osslsigncode to say.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pe/byte_source.h"
#include "pe/image.h"

struct SignatureFacts {
  bool present = false;  // the security directory holds a signature
  std::string signer;    // its signer's CN, printable UTF-8; empty when it cannot be read
};

SignatureFacts ReadSignature(const ByteSource& source, const PeImage& image);

// The signer's CN from a WIN_CERTIFICATE table (the security directory's bytes); empty when the
// table holds no PKCS#7 signature whose signer and certificate can be read.
std::string SignerOfCertificateTable(std::span<const std::uint8_t> table);
