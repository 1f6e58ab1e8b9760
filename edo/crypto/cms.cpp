/*
 * Assembles signed messages from values computed beforehand and takes the signer's certificate and
 * signing time back out of received ones. Both public message builders go through buildMessage,
 * which differs only in whether the content is embedded. The caller first gets the digest of
 * buildSignedAttributes signed, then passes the same input with the signature added;
 * buildSignerInfo encodes the attributes again, so nothing they depend on may change in between.
 */
#include "edo/crypto/cms.h"

#include "edo/core/dates.h"

namespace edo {
namespace {

const char* const kDataOid = "1.2.840.113549.1.7.1";
const char* const kSignedDataOid = "1.2.840.113549.1.7.2";
const char* const kContentTypeOid = "1.2.840.113549.1.9.3";
const char* const kMessageDigestOid = "1.2.840.113549.1.9.4";
const char* const kSigningTimeOid = "1.2.840.113549.1.9.5";
const char* const kSigningCertificateV2Oid = "1.2.840.113549.1.9.16.2.47";

Bytes algorithmId(const std::string& oid) {
    return derSequence({derOid(oid)});
}

// A null content pointer leaves the content field out, while an empty vector still writes a
// zero-length OCTET STRING, so detached and attached-but-empty stay distinct.
Bytes buildMessage(const CmsSignInput& input, const Bytes* content) {
    ParsedCertificate parsed;
    parseCertificate(input.certificate, parsed);
    std::vector<Bytes> encap{derOid(kDataOid)};
    if (content)
        encap.push_back(derContext(0, derOctetString(*content), true));
    return buildSignedData(input, derSequence(encap), buildSignerInfo(input, parsed));
}

} // namespace

Bytes buildSignedAttributes(const CmsSignInput& input) {
    // With signingTime unset each call takes the clock anew, and two calls may give different
    // bytes. A caller that signs the result must set the time first.
    const int64_t when = input.signingTime > 0 ? input.signingTime : now();
    std::vector<Bytes> attributes{
        derAttribute(kContentTypeOid, derOid(kDataOid)),
        derAttribute(kSigningTimeOid, derUtcTime(when)),
        derAttribute(kMessageDigestOid, derOctetString(input.messageDigest)),
    };
    if (!input.certificateHash.empty()) {
        // The hash algorithm is written out explicitly, so the same code serves both 256-bit and
        // 512-bit digests.
        const Bytes essCertIdV2 =
            derSequence({algorithmId(input.digestAlgorithm), derOctetString(input.certificateHash)});
        // The inner SEQUENCE is the list of certificate identifiers, the outer one the attribute
        // value itself; the list has one entry here.
        attributes.push_back(
            derAttribute(kSigningCertificateV2Oid, derSequence({derSequence({essCertIdV2})})));
    }
    return derSetOf(attributes);
}

Bytes buildSignerInfo(const CmsSignInput& input, const ParsedCertificate& certificate) {
    Bytes attrs = buildSignedAttributes(input);
    // Inside SignerInfo the attributes carry the implicit tag [0], but the signature covers them
    // as a SET OF. Only the first byte, 0x31, changes to 0xA0; length and content stay as signed.
    attrs[0] = 0xA0;
    return derSequence({
        derInteger(1),
        derSequence({certificate.issuerName, derTlv(0x02, certificate.serialNumber)}),
        algorithmId(input.digestAlgorithm),
        attrs,
        algorithmId(input.signatureAlgorithm),
        derOctetString(input.signature),
    });
}

Bytes buildSignedData(const CmsSignInput& input, const Bytes& encapContentInfo, const Bytes& signerInfo) {
    const Bytes signedData = derSequence({
        derInteger(1),
        derSetOf({algorithmId(input.digestAlgorithm)}),
        encapContentInfo,
        derContext(0, input.certificate, true),
        derSetOf({signerInfo}),
    });
    return derSequence({derOid(kSignedDataOid), derContext(0, signedData, true)});
}

Bytes buildCmsAttached(const CmsSignInput& input, const Bytes& content) {
    return buildMessage(input, &content);
}

Bytes buildCmsDetached(const CmsSignInput& input) {
    return buildMessage(input, nullptr);
}

// Leaves signingTime untouched when no such attribute is found, so the caller should initialise
// it. It may also be written when the result is false, because the certificate is checked last.
bool readCmsSigner(const Bytes& message, Bytes& certificate, int64_t& signingTime) {
    Tlv outer, type, wrapper, signedData;
    // Each step goes one level down: ContentInfo, its type OID, the [0] wrapper, then the
    // SignedData sequence. The type's value is not compared.
    if (!readTlv(message, 0, outer) || outer.tag != 0x30)
        return false;
    if (!readTlv(message, outer.offset, type) || type.tag != 0x06)
        return false;
    if (!readTlv(message, type.offset + type.length, wrapper) || wrapper.tag != 0xA0)
        return false;
    if (!readTlv(message, wrapper.offset, signedData) || signedData.tag != 0x30)
        return false;

    Bytes found;
    const uint64_t end = signedData.offset + signedData.length;
    uint64_t pos = signedData.offset;
    while (pos < end) {
        Tlv el;
        if (!readTlv(message, pos, el))
            break;
        if (el.tag == 0xA0) {
            Tlv cert;
            // The range begins at el.offset, which is the certificate's own tag byte, so the copy
            // is a complete element and further certificates in the field are left out.
            if (readTlv(message, el.offset, cert) && cert.tag == 0x30)
                found.assign(message.begin() + static_cast<ptrdiff_t>(el.offset),
                             message.begin() + static_cast<ptrdiff_t>(cert.offset + cert.length));
        } else if (el.tag == 0x31) {
            // The digest algorithm set has the same tag 0x31 and passes through here too; an
            // algorithm identifier normally has no 0xA0 part, so it yields nothing.
            Tlv first;
            if (readTlv(message, el.offset, first)) {
                uint64_t p = first.offset;
                const uint64_t firstEnd = first.offset + first.length;
                while (p < firstEnd) {
                    Tlv part;
                    if (!readTlv(message, p, part))
                        break;
                    if (part.tag == 0xA0) {
                        uint64_t a = part.offset;
                        const uint64_t attrsEnd = part.offset + part.length;
                        while (a < attrsEnd) {
                            Tlv attr, oid, values, value;
                            if (!readTlv(message, a, attr))
                                break;
                            if (readTlv(message, attr.offset, oid) && oid.tag == 0x06 &&
                                oidToText(message, oid) == kSigningTimeOid &&
                                readTlv(message, oid.offset + oid.length, values) &&
                                readTlv(message, values.offset, value))
                                signingTime = parseAsn1Time(message, value);
                            a = attr.offset + attr.length;
                        }
                    }
                    p = part.offset + part.length;
                }
            }
        }
        // Steps to the next sibling. An element takes at least two header bytes, so the loop
        // advances even over empty content.
        pos = el.offset + el.length;
    }
    if (found.empty())
        return false;
    certificate = std::move(found);
    return true;
}

} // namespace edo
