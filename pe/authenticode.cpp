#include "pe/authenticode.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "pe/utf16.h"

namespace {
using Bytes = std::span<const std::uint8_t>;

// A signature larger than this is not read (signtool's, nested ones included, take kilobytes).
constexpr std::uint32_t kMaxTable = 4u << 20;
// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, then the certificate itself.
constexpr std::size_t kWinCertificateHeader = 8;
constexpr std::uint16_t kPkcsSignedData = 2;
constexpr std::size_t kMaxSignerBytes = 256;

constexpr std::uint8_t kSequence = 0x30, kSet = 0x31, kOid = 0x06, kInteger = 0x02;
constexpr std::uint8_t kContext0 = 0xA0, kContext1 = 0xA1;
// 1.2.840.113549.1.7.2 (signedData) and 2.5.4.3 (commonName).
constexpr std::uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr std::uint8_t kCommonNameOid[] = {0x55, 0x04, 0x03};

// One DER element: its tag, its contents, and the whole element.
struct Element {
  std::uint8_t tag = 0;
  Bytes contents;
  Bytes whole;
};

// Takes the next element off `in`: single-byte tags and definite lengths only, which is all DER
// has for what is read here. False when it does not fit in `in`.
bool Take(Bytes* in, Element* e) {
  if (in->size() < 2 || (in->front() & 0x1F) == 0x1F) return false;
  std::size_t at = 2;
  std::uint64_t length = (*in)[1];
  if (length & 0x80) {
    const std::size_t digits = length & 0x7F;
    if (digits == 0 || digits > 4 || in->size() < at + digits) return false;
    length = 0;
    for (std::size_t i = 0; i < digits; ++i) length = length << 8 | (*in)[at++];
  }
  if (length > in->size() - at) return false;
  e->tag = in->front();
  e->contents = in->subspan(at, static_cast<std::size_t>(length));
  e->whole = in->first(at + static_cast<std::size_t>(length));
  *in = in->subspan(at + static_cast<std::size_t>(length));
  return true;
}

// Takes the next element, which must have `tag`.
bool Expect(Bytes* in, std::uint8_t tag, Element* e) { return Take(in, e) && e->tag == tag; }

bool Equal(Bytes a, Bytes b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

// A directory string as printable UTF-8: control characters and what is not text become '?'.
std::string TextOf(const Element& value) {
  std::u16string wide;
  const Bytes c = value.contents.first(std::min(value.contents.size(), 4 * kMaxSignerBytes));
  switch (value.tag) {
    case 0x0C:  // UTF8String
      if (!Utf8ToUtf16(std::string(c.begin(), c.end()), &wide)) wide.clear();
      break;
    case 0x1E:  // BMPString: UTF-16, big-endian
      for (std::size_t i = 0; i + 1 < c.size(); i += 2) {
        wide += static_cast<char16_t>(c[i] << 8 | c[i + 1]);
      }
      break;
    case 0x13:  // PrintableString, IA5String, TeletexString: bytes, Latin-1 at most
    case 0x16:
    case 0x14:
      wide.assign(c.begin(), c.end());
      break;
    default:
      return "";
  }
  if (wide.size() > kMaxSignerBytes) wide.resize(kMaxSignerBytes);
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char16_t ch = wide[i];
    const bool pair = ch >= 0xD800 && ch < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
                      wide[i + 1] < 0xE000;
    if (pair) {
      ++i;
    } else if (ch < 0x20 || (ch >= 0x7F && ch < 0xA0) || (ch >= 0xD800 && ch < 0xE000)) {
      wide[i] = u'?';
    }
  }
  return Utf16ToUtf8(wide);
}

// The last common name in a Name (SEQUENCE OF SET OF AttributeTypeAndValue): the most specific.
std::string CommonName(Bytes name) {
  std::string cn;
  Element rdn;
  while (Expect(&name, kSet, &rdn)) {
    Bytes attributes = rdn.contents;
    Element attribute;
    while (Expect(&attributes, kSequence, &attribute)) {
      Bytes pair = attribute.contents;
      Element type, value;
      if (Expect(&pair, kOid, &type) && Take(&pair, &value) &&
          Equal(type.contents, kCommonNameOid)) {
        cn = TextOf(value);
      }
    }
  }
  return cn;
}

// A certificate's issuer and serial number, and its subject.
struct CertificateNames {
  Bytes issuer, serial, subject;
};

std::optional<CertificateNames> NamesOf(const Element& certificate) {
  Bytes in = certificate.contents;
  Element tbs, e;
  if (!Expect(&in, kSequence, &tbs)) return std::nullopt;
  Bytes fields = tbs.contents;
  CertificateNames names;
  if (!Take(&fields, &e)) return std::nullopt;
  if (e.tag == kContext0 && !Take(&fields, &e)) return std::nullopt;  // [0] version
  if (e.tag != kInteger) return std::nullopt;
  names.serial = e.contents;
  Element algorithm, issuer, validity, subject;
  if (!Expect(&fields, kSequence, &algorithm) || !Expect(&fields, kSequence, &issuer) ||
      !Expect(&fields, kSequence, &validity) || !Expect(&fields, kSequence, &subject)) {
    return std::nullopt;
  }
  names.issuer = issuer.whole;
  names.subject = subject.contents;
  return names;
}

// The signer's CN from a PKCS#7 ContentInfo: the certificate whose issuer and serial number the
// first SignerInfo names, or the only certificate when it names none that is there.
std::string SignerOfPkcs7(Bytes in) {
  Element info, oid, explicit0, signedData;
  if (!Expect(&in, kSequence, &info)) return "";
  Bytes body = info.contents;
  if (!Expect(&body, kOid, &oid) || !Equal(oid.contents, kSignedDataOid) ||
      !Expect(&body, kContext0, &explicit0)) {
    return "";
  }
  Bytes inner = explicit0.contents;
  if (!Expect(&inner, kSequence, &signedData)) return "";
  Bytes fields = signedData.contents;
  Element version, digests, content, certificates, signerInfos;
  if (!Expect(&fields, kInteger, &version) || !Expect(&fields, kSet, &digests) ||
      !Expect(&fields, kSequence, &content) || !Expect(&fields, kContext0, &certificates)) {
    return "";
  }
  if (!Take(&fields, &signerInfos)) return "";
  if (signerInfos.tag == kContext1 && !Take(&fields, &signerInfos)) return "";  // [1] CRLs
  if (signerInfos.tag != kSet) return "";
  // The first SignerInfo: version, then issuerAndSerialNumber.
  Bytes signers = signerInfos.contents;
  Element signer, signerVersion, issuerAndSerial, issuer, serial;
  Bytes wanted, wantedSerial;
  if (Expect(&signers, kSequence, &signer)) {
    Bytes s = signer.contents;
    if (Expect(&s, kInteger, &signerVersion) && Expect(&s, kSequence, &issuerAndSerial)) {
      Bytes pair = issuerAndSerial.contents;
      if (Expect(&pair, kSequence, &issuer) && Expect(&pair, kInteger, &serial)) {
        wanted = issuer.whole;
        wantedSerial = serial.contents;
      }
    }
  }
  std::vector<CertificateNames> all;
  Bytes certs = certificates.contents;
  Element certificate;
  while (Expect(&certs, kSequence, &certificate)) {
    if (const auto names = NamesOf(certificate)) all.push_back(*names);
  }
  for (const CertificateNames& names : all) {
    if (!wanted.empty() && Equal(names.issuer, wanted) && Equal(names.serial, wantedSerial)) {
      return CommonName(names.subject);
    }
  }
  return all.size() == 1 ? CommonName(all.front().subject) : "";
}
}  // namespace

std::string SignerOfCertificateTable(Bytes table) {
  // The entries follow each other on 8-byte boundaries; the first PKCS#7 one is the signature.
  std::size_t at = 0;
  while (table.size() - at >= kWinCertificateHeader) {
    const Bytes head = table.subspan(at, kWinCertificateHeader);
    const std::uint32_t length =
        head[0] | head[1] << 8 | head[2] << 16 | static_cast<std::uint32_t>(head[3]) << 24;
    const std::uint16_t type = static_cast<std::uint16_t>(head[6] | head[7] << 8);
    if (length < kWinCertificateHeader || length > table.size() - at) return "";
    if (type == kPkcsSignedData) {
      return SignerOfPkcs7(
          table.subspan(at + kWinCertificateHeader, length - kWinCertificateHeader));
    }
    at += (std::size_t{length} + 7) & ~std::size_t{7};
    if (at > table.size()) return "";
  }
  return "";
}

SignatureFacts ReadSignature(const ByteSource& source, const PeImage& image) {
  SignatureFacts facts;
  facts.present = image.signature;
  const DataDirectory security = image.directories[kSecurityDirectoryIndex];
  if (!image.signature || security.size > kMaxTable) return facts;
  std::vector<std::uint8_t> table(security.size);
  if (source.Read(security.address, table)) facts.signer = SignerOfCertificateTable(table);
  return facts;
}
