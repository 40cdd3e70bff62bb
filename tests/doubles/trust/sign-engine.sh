#!/bin/sh
# Signs a test engine's hash file: sign-engine.sh KEY ENGINE-DIR OUT-DIR
#
#   KEY         PEM private RSA key that signs
#   ENGINE-DIR  folder holding the seven engine files (gatherlogs.sh and x64/...)
#   OUT-DIR     receives mavo_linux64.hash and mavo_linux64.compsig
#
# OUT-DIR/mavo_linux64.hash is the digest of the engine files' sha512sum listing; a hash file
# already in OUT-DIR is signed as it stands, so that an edited one can be re-signed. The
# signature file holds the base64 signature, the key's fingerprint and an image part; the
# signature covers the image part followed by the hash file. Needs openssl and sha512sum.
set -eu

if [ $# -ne 3 ]; then
    echo "usage: $0 KEY ENGINE-DIR OUT-DIR" >&2
    exit 2
fi
KEY=$1
ENGINE=$2
OUT=$3
ENGINE_FILES="gatherlogs.sh x64/orvoncfg x64/orvmavo_bin_x64 x64/orvmavo_service_x64 x64/orvmavo_drop_table_x64 x64/liborvoncfg64.so x64/orvmavo_migration_x64"

mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvzelt-sign.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
trap 'exit 1' HUP INT TERM

hash=$OUT/mavo_linux64.hash
if [ ! -f "$hash" ]; then
    # shellcheck disable=SC2086
    (cd "$ENGINE" && sha512sum $ENGINE_FILES | sha512sum) >"$WORK/hash"
    mv "$WORK/hash" "$hash"
fi

{
    printf 'ORVIMAGE\000'
    printf 'orvzelt test image part\n'
    openssl rand 192
} >"$WORK/image.bin"
cat "$WORK/image.bin" "$hash" >"$WORK/signed.bin"
openssl dgst -sha512 -sign "$KEY" -out "$WORK/signature.bin" "$WORK/signed.bin"
fingerprint=$(openssl rsa -in "$KEY" -pubout -outform DER 2>/dev/null | openssl dgst -sha256 -r | cut -c1-64)
{
    printf 'Signature: '
    openssl base64 -in "$WORK/signature.bin"
    printf 'Fingerprint Length: 64\nFingerprint: %s\n' "$fingerprint"
    cat "$WORK/image.bin"
} >"$WORK/compsig"
mv "$WORK/compsig" "$OUT/mavo_linux64.compsig"
