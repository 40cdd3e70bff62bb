#include "global.h"

#include <QFile>

#include <climits>
#include <cstring>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

static const char kOrvLogSource[] = "../common/src/global";

namespace {
// The signed data is the image part followed by at most this much of the data file.
const qint64 MAX_SIGNED_DATA = 33554432;
const qint64 DATA_PIECE = 16384;
const qint64 SIGNATURE_PIECE = 1000;

// "ORVIMAGE" and a zero byte; a name at the very end of the file counts as a marker too.
const char IMAGE_NAME[] = "ORVIMAGE";
const int IMAGE_NAME_LENGTH = 8;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Index of the first image marker in the signature file, or -1.
int findImageMarker(const QByteArray& file)
{
    int from = 0;
    for (;;) {
        const int at = file.indexOf(IMAGE_NAME, from);
        if (at < 0)
            return -1;
        const int after = at + IMAGE_NAME_LENGTH;
        if (after == file.size() || file.at(after) == '\0')
            return at;
        from = at + 1;
    }
}

// The base64 text of the header: after the first "Signature: ", up to but not including the
// character before the last "Fingerprint Length".
QByteArray signatureText(const QByteArray& header)
{
    static const QByteArray SIGNATURE_TAG("Signature: ");
    const int tag = header.indexOf(SIGNATURE_TAG);
    const int fingerprint = header.lastIndexOf("Fingerprint Length");
    if (tag < 0 || fingerprint < 0)
        return QByteArray();
    const int from = tag + SIGNATURE_TAG.size();
    const int to = fingerprint - 1;
    return to > from ? header.mid(from, to - from) : QByteArray();
}

// Reads the PKCS#1 RSA public key ("RSA PUBLIC KEY") of a PEM text into key; a text without one
// leaves key empty. False only when the reader cannot be set up.
bool readRsaPublicKey(const QByteArray& pem, std::unique_ptr<EVP_PKEY, PkeyFree>& key)
{
    std::unique_ptr<BIO, BioFree> in(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!in)
        return false;
    unsigned char* der = nullptr;
    long length = 0;
    char* name = nullptr;
    if (PEM_bytes_read_bio(&der, &length, &name, PEM_STRING_RSA_PUBLIC, in.get(), nullptr, nullptr) == 1) {
        const unsigned char* at = der;
        key.reset(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &at, length));
    }
    OPENSSL_free(der);
    OPENSSL_free(name);
    ERR_clear_error();
    return true;
}
}

bool CGlobal::verifyHashSignature(QString dataFile, QString signatureFile, QString keyFile)
{
    QFile keyIn(keyFile);
    if (!keyIn.open(QIODevice::ReadOnly)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to find ZIRM.rsa public key file"));
        return false;
    }
    const QByteArray pem = keyIn.readAll();
    keyIn.close();

    // A file without such a key leaves the key empty; the verification set-up then fails.
    std::unique_ptr<EVP_PKEY, PkeyFree> key;
    if (!readRsaPublicKey(pem, key)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to initialize RSA structure"));
        return false;
    }

    std::unique_ptr<EVP_MD_CTX, MdCtxFree> digest(EVP_MD_CTX_new());
    if (!digest) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Unable to initialize EVP context"));
        return false;
    }
    if (!key || EVP_DigestVerifyInit(digest.get(), nullptr, EVP_sha512(), nullptr, key.get()) != 1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Verify init mdctx failed"));
        return false;
    }

    QFile signatureIn(signatureFile);
    if (!signatureIn.open(QIODevice::ReadOnly)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Error opening the hash signature file at %1").arg(signatureFile));
        return false;
    }
    QByteArray signatureBytes;
    for (;;) {
        const QByteArray piece = signatureIn.read(SIGNATURE_PIECE);
        if (piece.isEmpty())
            break;
        signatureBytes += piece;
    }
    signatureIn.close();
    const int marker = findImageMarker(signatureBytes);
    const QByteArray header = marker < 0 ? signatureBytes : signatureBytes.left(marker);
    const QByteArray image = marker < 0 ? QByteArray() : signatureBytes.mid(marker);

    if (EVP_DigestVerifyUpdate(digest.get(), image.constData(), static_cast<size_t>(image.size())) != 1) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to hash the data"));
        return false;
    }

    QFile data(dataFile);
    if (!data.open(QIODevice::ReadOnly)) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("Error in opening %1").arg(dataFile));
        return false;
    }
    qint64 total = 0;
    while (total < MAX_SIGNED_DATA) {
        const QByteArray piece = data.read(qMin(DATA_PIECE, MAX_SIGNED_DATA - total));
        if (piece.isEmpty())
            break;
        if (EVP_DigestVerifyUpdate(digest.get(), piece.constData(), static_cast<size_t>(piece.size())) != 1) {
            ORVLOG(LOGTYPE_ERROR, QStringLiteral("Failed to hash the data"));
            return false;
        }
        total += piece.size();
    }
    // Anything past the limit would go unsigned: such a file is not accepted at all.
    if (total == MAX_SIGNED_DATA && !data.read(1).isEmpty()) {
        ORVLOG(LOGTYPE_ERROR, QStringLiteral("The file %1 is larger than %2 bytes and cannot be verified")
                                  .arg(dataFile)
                                  .arg(MAX_SIGNED_DATA));
        return false;
    }
    data.close();

    // Characters outside the base64 alphabet, such as line breaks, are skipped.
    const QByteArray signature = QByteArray::fromBase64(signatureText(header));
    const bool verified =
        EVP_DigestVerifyFinal(digest.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              static_cast<size_t>(signature.size())) == 1;
    // A signature that does not verify is the caller's to report; drop OpenSSL's reasons.
    ERR_clear_error();
    return verified;
}

char CGlobal::charTohexLookup(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<char>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<char>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<char>(c - 'A' + 10);
    return 0;
}

int CGlobal::hexToCharLookup(int value)
{
    if (value < 0 || value > 15)
        return -1;
    return value < 10 ? '0' + value : 'a' + value - 10;
}

char* CGlobal::hexDecode(char* text, long& length)
{
    if (!text || length < 0) {
        length = 0;
        return nullptr;
    }
    // An odd last digit has no partner and is left out.
    const long bytes = length / 2;
    char* result = new char[static_cast<size_t>(bytes)];
    for (long i = 0; i < bytes; ++i) {
        result[i] = static_cast<char>((charTohexLookup(text[2 * i]) << 4) | charTohexLookup(text[2 * i + 1]));
    }
    length = bytes;
    return result;
}

char* CGlobal::hexEncode(char* data, long& length)
{
    if (!data || length < 0) {
        length = 0;
        return nullptr;
    }
    char* result = new char[static_cast<size_t>(2 * length)];
    for (long i = 0; i < length; ++i) {
        const unsigned char byte = static_cast<unsigned char>(data[i]);
        result[2 * i] = static_cast<char>(hexToCharLookup(byte >> 4));
        result[2 * i + 1] = static_cast<char>(hexToCharLookup(byte & 0x0f));
    }
    length *= 2;
    return result;
}

bool CGlobal::cbcDecrypt256(char* input, char* keyHex, char*& output, long& length)
{
    output = nullptr;
    // The key needs 64 hex digits; a shorter text is refused rather than read past its end.
    if (!input || !keyHex || length < 0 || length % 32 != 0 || length > INT_MAX - 32 ||
        strnlen(keyHex, 64) < 64) {
        length = 0;
        return false;
    }

    long keyLength = 64;
    std::unique_ptr<char[]> key(hexDecode(keyHex, keyLength));
    const unsigned char iv[16] = {0};
    std::unique_ptr<char[]> plain(new char[static_cast<size_t>(length) + 1]);
    int written = 0;
    int finalWritten = 0;
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher(EVP_CIPHER_CTX_new());
    if (!cipher ||
        EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_cbc(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.get()), iv) != 1 ||
        EVP_CIPHER_CTX_set_padding(cipher.get(), 0) != 1 ||
        EVP_DecryptUpdate(cipher.get(), reinterpret_cast<unsigned char*>(plain.get()), &written,
                          reinterpret_cast<const unsigned char*>(input), static_cast<int>(length)) != 1 ||
        EVP_DecryptFinal_ex(cipher.get(), reinterpret_cast<unsigned char*>(plain.get()) + written,
                            &finalWritten) != 1) {
        length = 0;
        return false;
    }

    long size = written + finalWritten;
    if (size > 0) {
        const signed char last = static_cast<signed char>(plain[static_cast<size_t>(size - 1)]);
        if (last >= 1 && last <= 31) {
            memset(plain.get() + size - last, 0, static_cast<size_t>(last));
            size -= last;
        }
    }
    output = new char[static_cast<size_t>(size)];
    memcpy(output, plain.get(), static_cast<size_t>(size));
    length = size;
    return true;
}
