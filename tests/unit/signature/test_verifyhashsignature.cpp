/*
 * Tests CGlobal's signature check and its hex and AES helpers. The sign function makes an RSA
 * SHA-512 signature over an optional image part followed by the data, and signatureFile wraps it
 * in a text header with a given layout. The SignatureCheck fixture writes both files into a
 * temporary folder, runs verifyHashSignature and inspects the global log. The hex tests cover
 * single-digit lookups and whole-buffer encoding, and cbcDecrypt256 is compared with ciphertext
 * made by the openssl command, including how it cuts a trailing pad.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "global.h"
#include "testsupport.h"

using orvtest::readBytes;
using orvtest::writeBytes;

namespace {
const QString TEST_TRUST = QStringLiteral(ORVZELT_TEST_TRUST_DIR);
const QString SIGNING_KEY = TEST_TRUST + QStringLiteral("/test/signing-key.pem");
const QString PUBLIC_KEY = TEST_TRUST + QStringLiteral("/ZIRM5.rsa");
const QString OTHER_PUBLIC_KEY = TEST_TRUST + QStringLiteral("/test/other-public.rsa");
// The limit is 32 MiB, the largest data file verifyHashSignature accepts.
const qint64 LIMIT = 33554432;
// The explicit length keeps the embedded zero byte and everything after it, which a plain C-string
// constructor would cut off at the zero.
const QByteArray IMAGE("ORVIMAGE\0image part \x01\x02\xff", 24);

// RSASSA-PKCS1-v1_5 with SHA-512 over the bytes, with the test signing key.
QByteArray sign(const QByteArray& bytes)
{
    const QByteArray pem = readBytes(SIGNING_KEY);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), pem.size()), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first DigestSignFinal call, with a null buffer, only reports the largest signature size;
    // any failure up to here returns an empty array.
    if (!key || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha512(), nullptr, key.get()) != 1 ||
        EVP_DigestSignUpdate(ctx.get(), bytes.constData(), static_cast<size_t>(bytes.size())) != 1 ||
        EVP_DigestSignFinal(ctx.get(), nullptr, &length) != 1)
        return QByteArray();
    QByteArray signature(static_cast<int>(length), '\0');
    if (EVP_DigestSignFinal(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length) != 1)
        return QByteArray();
    // The second call may write fewer bytes than reported, so the array is shrunk to the real
    // length.
    signature.resize(static_cast<int>(length));
    return signature;
}

// A message as the log holds it: cut into lines of at most 100 characters.
QString asLogged(const QString& message)
{
    QStringList lines;
    // Each 100-character slice is trimmed on its own, so a 250-character message becomes three
    // lines of at most 100, 100 and 50 characters.
    for (int at = 0; at < message.size(); at += 100)
        lines << message.mid(at, 100).trimmed();
    return lines.join(QLatin1Char('\n'));
}

struct Header {
    bool wrapped = true;        // base64 in lines of 64 characters, or on one line
    int markerAt = -1;          // pads the header so that the image part starts here
    QByteArray prefix;          // text before "Signature: "
    bool signatureTag = true;
    bool fingerprintTag = true;
};

QByteArray signatureFile(const QByteArray& signature, const Header& h, const QByteArray& image)
{
    QByteArray text = signature.toBase64();
    if (h.wrapped) {
        // Each inserted newline shifts the rest of the text by one, so the breaks fall at 64, 129,
        // 194 and so on, giving 64 base64 characters per line.
        for (int at = 64; at < text.size(); at += 65)
            text.insert(at, '\n');
    }
    // Leaving out the colon yields a file whose signature line the verifier does not accept; the
    // layout tests expect that to fail.
    QByteArray header = h.prefix + (h.signatureTag ? "Signature: " : "Signature ") + text + '\n';
    if (h.fingerprintTag)
        header += "Fingerprint Length: 64\n";
    header += "Fingerprint: " + QByteArray(64, 'c') + '\n';
    // The number of padding '#' characters is markerAt minus the header length, so the image
    // starts exactly at markerAt; this needs a header shorter than markerAt.
    if (h.markerAt > 0)
        header += QByteArray(h.markerAt - header.size(), '#');
    return header + image;
}

class SignatureCheck : public ::testing::Test
{
protected:
    bool verify(const QString& key = PUBLIC_KEY)
    {
        return CGlobal::verifyHashSignature(dataPath, sigPath, key);
    }
    // Writes a data file and a signature file over image + data.
    void writeSigned(const QByteArray& data, const Header& header = Header(), const QByteArray& image = IMAGE)
    {
        writeBytes(dataPath, data);
        // The signature covers image + data, while the data file holds only the data, so the
        // verifier must join the image part of the signature file with the data file.
        writeBytes(sigPath, signatureFile(sign(image + data), header, image));
    }
    void flipByte(const QString& path, int at)
    {
        QByteArray bytes = readBytes(path);
        // XOR with 0x01 changes only the lowest bit, so for example 'o' (0x6F) becomes 'n' (0x6E),
        // and the file keeps its length.
        bytes[at] = static_cast<char>(bytes.at(at) ^ 0x01);
        writeBytes(path, bytes);
    }

    orvtest::TestRoot root;
    orvtest::GlobalLog log;
    QTemporaryDir dir;
    // The paths are built from dir, which is declared above them and so is constructed first.
    QString dataPath = dir.filePath(QStringLiteral("mavo_linux64.hash"));
    QString sigPath = dir.filePath(QStringLiteral("mavo_linux64.compsig"));
};

TEST_F(SignatureCheck, GeneratedSignedEngineHashVerifies)
{
    const QString signedDir = TEST_TRUST + QStringLiteral("/test/signed-engine/");
    // These files are checked in ready-made, unlike the others, which this file signs at run time.
    EXPECT_TRUE(CGlobal::verifyHashSignature(signedDir + QStringLiteral("mavo_linux64.hash"),
                                             signedDir + QStringLiteral("mavo_linux64.compsig"), PUBLIC_KEY));
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().toStdString();
}

TEST_F(SignatureCheck, SignatureFileLayouts)
{
    struct Row {
        const char* name;
        Header header;
        QByteArray image;
        QByteArray data;
        bool verified;
    };
    Header oneLine;
    oneLine.wrapped = false;
    Header acrossBoundary;
    acrossBoundary.markerAt = 995;
    Header fakeMarker;
    fakeMarker.prefix = QByteArray("Tag: ORVIMAGE1 ORVIMAGE\n", 24);
    Header noSignatureTag;
    noSignatureTag.signatureTag = false;
    Header noFingerprint;
    noFingerprint.fingerprintTag = false;
    // This data has the form sha512sum prints for standard input: 128 hex digits, two spaces, "-".
    const QByteArray hash = QByteArray(128, 'a') + "  -\n";
    const Row rows[] = {
        {"base64 wrapped over lines", Header(), IMAGE, hash, true},
        {"base64 on one line", oneLine, IMAGE, hash, true},
        {"marker across the 1000-byte read boundary", acrossBoundary, IMAGE, hash, true},
        {"ORVIMAGE without a zero byte is no marker", fakeMarker, IMAGE, hash, true},
        {"marker at the very end of the file", Header(), QByteArray("ORVIMAGE"), hash, true},
        {"no marker: the data file alone is signed", Header(), QByteArray(), hash, true},
        {"empty data file", Header(), IMAGE, QByteArray(), true},
        {"no Signature: text", noSignatureTag, IMAGE, hash, false},
        {"no Fingerprint Length text", noFingerprint, IMAGE, hash, false},
    };
    for (const Row& row : rows) {
        writeSigned(row.data, row.header, row.image);
        if (row.header.markerAt > 0) {
            // This confirms the padding placed the 24-byte image at 995, so it spans offsets 995
            // to 1018 across the 1000 mark.
            ASSERT_EQ(readBytes(sigPath).indexOf(IMAGE), row.header.markerAt);
        }
        EXPECT_EQ(verify(), row.verified) << row.name;
    }
    // Neither a good nor a bad signature is logged here.
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().toStdString();
}

TEST_F(SignatureCheck, TamperingFails)
{
    enum Target { NOTHING, IMAGE_PART, DATA_FILE, SIGNATURE_TEXT };
    struct Row {
        const char* name;
        Target target;
        QString key;
        bool verified;
    };
    const Row rows[] = {
        {"untouched", NOTHING, PUBLIC_KEY, true},
        {"flipped byte in the image part", IMAGE_PART, PUBLIC_KEY, false},
        {"flipped byte in the data file", DATA_FILE, PUBLIC_KEY, false},
        {"flipped byte in the signature", SIGNATURE_TEXT, PUBLIC_KEY, false},
        {"another key", NOTHING, OTHER_PUBLIC_KEY, false},
    };
    for (const Row& row : rows) {
        // Every row rewrites both files, so a byte flipped in one row never carries into the next.
        writeSigned("line one\nline two\n");
        if (row.target == IMAGE_PART)
            flipByte(sigPath, readBytes(sigPath).indexOf("image part"));
        else if (row.target == DATA_FILE)
            flipByte(dataPath, 5);
        else if (row.target == SIGNATURE_TEXT)
            flipByte(sigPath, 20);
        EXPECT_EQ(verify(row.key), row.verified) << row.name;
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().toStdString();
}

TEST_F(SignatureCheck, EachMissingOrBadFileHasItsErrorLine)
{
    writeSigned("data\n");
    const QString missing = dir.filePath(QStringLiteral("missing"));
    const QString garbage = dir.filePath(QStringLiteral("garbage.rsa"));
    writeBytes(garbage, "-----BEGIN RSA PUBLIC KEY-----\r\nnot a key\r\n-----END RSA PUBLIC KEY-----\r\n");
    const QString empty = dir.filePath(QStringLiteral("empty.rsa"));
    writeBytes(empty, QByteArray());
    struct Row {
        QString data, signature, key, message;
    };
    const Row rows[] = {
        {dataPath, sigPath, missing, QStringLiteral("Unable to find ZIRM.rsa public key file")},
        {dataPath, sigPath, garbage, QStringLiteral("Verify init mdctx failed")},
        {dataPath, sigPath, empty, QStringLiteral("Verify init mdctx failed")},
        {dataPath, sigPath, SIGNING_KEY, QStringLiteral("Verify init mdctx failed")},
        {dataPath, missing, PUBLIC_KEY, QStringLiteral("Error opening the hash signature file at ") + missing},
        {missing, sigPath, PUBLIC_KEY, QStringLiteral("Error in opening ") + missing},
    };
    for (const Row& row : rows) {
        // Only entries added by this row are compared, and joining them with '|' makes the check
        // demand exactly one new entry equal to the message as logged.
        const int before = log.messages().size();
        EXPECT_FALSE(CGlobal::verifyHashSignature(row.data, row.signature, row.key)) << row.message.toStdString();
        // A message longer than 100 characters, such as one holding a temporary path, is expected
        // as a single entry broken into lines.
        EXPECT_EQ(log.messages().mid(before).join(QLatin1Char('|')).toStdString(), asLogged(row.message).toStdString());
        EXPECT_EQ(log.levelOf(asLogged(row.message)), QStringLiteral("[ERROR]"));
    }
}

TEST_F(SignatureCheck, DataFileOverThirtyTwoMebibytesIsRefused)
{
    // Exactly LIMIT bytes must still verify; only a larger file is refused.
    const QByteArray data(static_cast<int>(LIMIT), 'x');
    writeSigned(data);
    EXPECT_TRUE(verify());
    EXPECT_TRUE(log.messages().isEmpty());

    // One byte more would go unsigned: the file is refused, whatever its signature.
    QFile file(dataPath);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("y");
    file.close();
    EXPECT_FALSE(verify());
    const QString message =
        QStringLiteral("The file %1 is larger than 33554432 bytes and cannot be verified").arg(dataPath);
    EXPECT_EQ(log.messages().join(QLatin1Char('|')).toStdString(), asLogged(message).toStdString());
    EXPECT_EQ(log.levelOf(asLogged(message)), QStringLiteral("[ERROR]"));
}

TEST(HexRoutines, DigitsBothWays)
{
    const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                           {'F', 15}, {'g', 0}, {' ', 0}, {'\0', 0}};
    for (const auto& d : digits)
        EXPECT_EQ(CGlobal::charTohexLookup(d.first), d.second) << d.first;
    // Negative values yield -1, and digits above 9 come out in lower case.
    const std::pair<int, int> values[] = {{0, '0'}, {9, '9'}, {10, 'a'}, {15, 'f'}, {-1, -1}, {-200, -1}};
    for (const auto& v : values)
        EXPECT_EQ(CGlobal::hexToCharLookup(v.first), v.second) << v.first;
}

TEST(HexRoutines, EncodeAndDecode)
{
    char bytes[] = {'\x0f', '\xa0'};
    long length = 2;
    // The length is passed by reference and doubled on return; the test takes ownership of the
    // buffer with delete[].
    std::unique_ptr<char[]> text(CGlobal::hexEncode(bytes, length));
    EXPECT_EQ(length, 4);
    EXPECT_EQ(QByteArray(text.get(), 4), QByteArray("0fa0"));

    char upper[] = {'0', 'F', 'A', '0'};
    length = 4;
    // Decoding accepts upper-case digits and halves the length in place.
    std::unique_ptr<char[]> decoded(CGlobal::hexDecode(upper, length));
    EXPECT_EQ(length, 2);
    EXPECT_EQ(QByteArray(decoded.get(), 2), QByteArray(bytes, 2));
}

// AES-256-CBC with a zero IV and no padding, by the openssl command.
QByteArray opensslEncrypt(const QByteArray& keyHex, const QByteArray& plain)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-aes-256-cbc"), QStringLiteral("-nopad"),
                   QStringLiteral("-K"), QString::fromLatin1(keyHex), QStringLiteral("-iv"), QString(32, QLatin1Char('0'))});
    openssl.write(plain);
    openssl.closeWriteChannel();
    // A timeout or failed run yields an empty array, which the size check below then rejects.
    if (!openssl.waitForFinished(orvtest::kCeilingMs) || openssl.exitCode() != 0)
        return QByteArray();
    return openssl.readAllStandardOutput();
}

TEST(CbcDecrypt256, AgainstTheOpensslCommand)
{
    const QByteArray keyHex = "00112233445566778899aabbccddeeff0f1e2d3c4b5a69788796a5b4c3d2e1f0";
    struct Row {
        int size;
        unsigned char last;
        long kept;
    };
    const Row rows[] = {
        {64, 7, 57},   // a pad of 7 bytes is cut off
        {64, 31, 33},  // the longest pad
        {32, 1, 31},
        {64, 32, 64},  // 32 and more is data
        {64, 0, 64},
        {64, 0x80, 64},  // negative as a signed byte
        {32, 0xff, 32},
    };
    for (const Row& row : rows) {
        QByteArray plain(row.size, '\0');
        for (int i = 0; i < row.size; ++i)
            plain[i] = static_cast<char>('A' + i % 26);
        // The last byte is set after the letter fill so that it alone decides the pad.
        plain[row.size - 1] = static_cast<char>(row.last);
        QByteArray cipher = opensslEncrypt(keyHex, plain);
        ASSERT_EQ(cipher.size(), row.size);

        // Only the first 64 digits of the key text count.
        QByteArray keyText = keyHex + "99";
        char* output = nullptr;
        long length = cipher.size();
        ASSERT_TRUE(CGlobal::cbcDecrypt256(cipher.data(), keyText.data(), output, length)) << row.size;
        // The function allocates the output, and the test frees it with delete[] through this
        // pointer.
        std::unique_ptr<char[]> owned(output);
        EXPECT_EQ(length, row.kept);
        EXPECT_EQ(QByteArray(output, static_cast<int>(length)), plain.left(static_cast<int>(row.kept)));
    }
}

TEST(CbcDecrypt256, RefusesLengthsThatAreNoMultipleOf32)
{
    QByteArray keyText(64, 'a');
    QByteArray input(64, 'x');
    struct Row {
        char* input;
        long length;
    };
    // Lengths 48 and 16 are not multiples of 32 bytes, and a null input with a valid length must
    // be refused too.
    const Row rows[] = {{input.data(), 48}, {input.data(), 16}, {nullptr, 32}};
    for (const Row& row : rows) {
        // The output pointer starts at a non-null dummy so the test can see that a refusal resets
        // it to null and the length to 0.
        char* output = reinterpret_cast<char*>(&keyText);
        long length = row.length;
        EXPECT_FALSE(CGlobal::cbcDecrypt256(row.input, keyText.data(), output, length)) << row.length;
        EXPECT_EQ(output, nullptr);
        EXPECT_EQ(length, 0);
    }
}
}  // namespace
