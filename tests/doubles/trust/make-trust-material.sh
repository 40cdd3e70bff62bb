#!/bin/sh
# Makes a complete set of TEST trust material for the agent in the folder given as argument.
#
# Top level (the files the build embeds; the folder can be handed to ORVZELT_TRUST_DIR):
#   ZIRM5.rsa                        PKCS#1 PEM public key, 4096 bits, CR LF line ends
#   mavo740.sha512 ... mavo753.sha512  sha512sum manifests of the test engines below
#   brixUnsignedComponents.sha512    sha512sum manifest of the test components, last line without LF
#   knownUnsignedRpms.txt            RPM file names known to ship unsigned, one a line
#   brixComponentTable.txt           the 40 self-extracting package names STAGE takes from a bundle,
#                                    one a line: the test components' and orvfw-raid-5.0.zvexe
#                                    (in no manifest), the rest catalogue numbers of no package
#   ORVANE-GPG-Public-Keys.tar.gz    test package-signing keys, one "<KEYID>.pub" per key
#   TEST-TRUST-MATERIAL              marks the folder as test material
# test/ (for tests only; holds private keys, never embed or ship it):
#   signing-key.pem                  private half of ZIRM5.rsa
#   other-key.pem, other-public.rsa  a second key pair (2048 bits, LF) that signed nothing here
#   engines/<version>/               the seven engine files of each test engine version; x64/orvmavo_bin_x64
#                                    is a copy of the fake engine tests/doubles/engine/orvmavo_bin_x64,
#                                    gatherlogs.sh a copy of its log script followed by a version comment
#   signed-engine/                   mavo_linux64.hash of engine 753 and its signature file
#                                    mavo_linux64.compsig, signed with signing-key.pem (through
#                                    sign-engine.sh, which signs any other test engine too)
#   components/                      the packages listed in brixUnsignedComponents.sha512;
#                                    components/alternate/ holds a second accepted build of one;
#                                    bios-2.10.zvexe is named like the tail of another one
#   gpg/secret-keys.asc              secret halves of the archived package-signing keys
#   gpg/foreign/<KEYID>.pub          a signer's key that is not in the archive, and its secret
#                                    half gpg/foreign-secret-key.asc
#
# The folder is replaced as a whole; an existing folder is only replaced when it holds the
# TEST-TRUST-MATERIAL marker. Needs openssl, gpg, sha512sum, tar and gzip.
set -eu

if [ $# -ne 1 ] || [ -z "$1" ]; then
    echo "usage: $0 OUTPUT-FOLDER" >&2
    exit 2
fi
OUT=$1
HERE=$(cd "$(dirname "$0")" && pwd)
case $OUT in
    /*) ;;
    *) OUT=$(pwd)/$OUT ;;
esac
if [ -e "$OUT" ] && [ ! -f "$OUT/TEST-TRUST-MATERIAL" ] && [ -n "$(ls -A "$OUT" 2>/dev/null)" ]; then
    echo "$0: $OUT exists and is not a test trust material folder; not touching it" >&2
    exit 1
fi

PARENT=$(dirname "$OUT")
mkdir -p "$PARENT"
WORK=$(mktemp -d "$PARENT/.trust-material.XXXXXX")
GNUPGHOME=$(mktemp -d "${TMPDIR:-/tmp}/orvzelt-gnupg.XXXXXX")
export GNUPGHOME
cleanup() {
    gpgconf --kill gpg-agent >/dev/null 2>&1 || true
    rm -rf "$GNUPGHOME" "$WORK"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

umask 077
T=$WORK/test
mkdir -p "$T/engines" "$T/signed-engine" "$T/components/alternate" "$T/gpg/foreign" "$WORK/gpgpub"

# ---- RSA keys ---------------------------------------------------------------------------------
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$T/signing-key.pem"
openssl rsa -in "$T/signing-key.pem" -RSAPublicKey_out 2>/dev/null |
    awk '{ printf "%s\r\n", $0 }' >"$WORK/ZIRM5.rsa"
openssl genpkey -quiet -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$T/other-key.pem"
openssl rsa -in "$T/other-key.pem" -RSAPublicKey_out -out "$T/other-public.rsa" 2>/dev/null

# ---- test engines and their manifests ---------------------------------------------------------
# Every version's engine program is the fake update engine, byte for byte, and its log script the
# fake's, so that a staged test engine passes verification and runs; the log script carries the
# version in a comment and the other files are versioned dummies, so the manifests differ.
ENGINE_FILES="gatherlogs.sh x64/orvoncfg x64/orvmavo_bin_x64 x64/orvmavo_service_x64 x64/orvmavo_drop_table_x64 x64/liborvoncfg64.so x64/orvmavo_migration_x64"
FAKE_ENGINE_DIR=$(cd "$(dirname "$0")/../engine" && pwd)
for version in 740 741 742 750 751 752 753; do
    engine=$T/engines/$version
    mkdir -p "$engine/x64"
    for f in $ENGINE_FILES; do
        if [ "$f" = x64/orvmavo_bin_x64 ]; then
            cp "$FAKE_ENGINE_DIR/orvmavo_bin_x64" "$engine/$f"
        elif [ "$f" = gatherlogs.sh ]; then
            # The fake log script with a comment naming the version, so that the manifests of two
            # versions already differ in their first line.
            { cat "$FAKE_ENGINE_DIR/gatherlogs.sh"; printf '# test engine %s\n' "$version"; } >"$engine/$f"
        else
            printf '#!/bin/sh\n# test engine %s: %s\nexit 0\n' "$version" "$f" >"$engine/$f"
        fi
        chmod 755 "$engine/$f"
    done
    # shellcheck disable=SC2086
    (cd "$engine" && sha512sum $ENGINE_FILES) >"$WORK/mavo$version.sha512"
done

# ---- a signed engine hash file ----------------------------------------------------------------
sh "$HERE/sign-engine.sh" "$T/signing-key.pem" "$T/engines/753" "$T/signed-engine"

# ---- unsigned components and their manifest ---------------------------------------------------
c=$T/components
printf 'orvzelt test package: bios 2.10\n' >"$c/orvfw-bios-2.10.zvexe"
printf 'orvzelt test package: bios 2.10, short name\n' >"$c/bios-2.10.zvexe"
printf 'orvzelt test package: nic 1.0.0, build 2\n' >"$c/orvfw-nic-1.0.0.zvexe"
printf 'orvzelt test package: nic 1.0.0, build 1\n' >"$c/alternate/orvfw-nic-1.0.0.zvexe"
printf 'orvzelt test package: controller 3.1\n' >"$c/orvfw-ctl-3.1.zvexe"
printf 'orvzelt test package: network driver\n' >"$c/orvdrv-net-1.2.3-1.el8.x86_64.rpm"
printf 'orvzelt test package: documentation\n' >"$c/orvutil-doc-1.0-1.noarch.rpm"
(
    cd "$c"
    sha512sum orvfw-bios-2.10.zvexe bios-2.10.zvexe orvfw-nic-1.0.0.zvexe
    (cd alternate && sha512sum orvfw-nic-1.0.0.zvexe)
    sha512sum orvfw-ctl-3.1.zvexe orvdrv-net-1.2.3-1.el8.x86_64.rpm orvutil-doc-1.0-1.noarch.rpm
) >"$WORK/brix.lines"
# The manifest's last line has no line feed (command substitution drops it).
printf '%s' "$(cat "$WORK/brix.lines")" >"$WORK/brixUnsignedComponents.sha512"
rm -f "$WORK/brix.lines"
# The RPM-named components ship unsigned; one name stands on the list twice.
printf '%s\n' orvdrv-net-1.2.3-1.el8.x86_64.rpm orvutil-doc-1.0-1.noarch.rpm orvutil-doc-1.0-1.noarch.rpm \
    >"$WORK/knownUnsignedRpms.txt"

# The bundle's self-extracting packages that staging takes, exactly 40 names: every test
# component, one name no manifest holds, and catalogue numbers that name no test package.
{
    printf '%s\n' orvfw-bios-2.10.zvexe bios-2.10.zvexe orvfw-nic-1.0.0.zvexe orvfw-ctl-3.1.zvexe orvfw-raid-5.0.zvexe
    n=1
    while [ $n -le 35 ]; do
        printf 'cp0400%02d.zvexe\n' "$n"
        n=$((n + 1))
    done
} >"$WORK/brixComponentTable.txt"

# ---- package-signing keys ---------------------------------------------------------------------
GPG="gpg --batch --quiet --no-tty --pinentry-mode loopback --passphrase="
# Prints the short key id (the fingerprint's last 8 hex digits) of the newest key.
newkey() {
    $GPG --quick-gen-key "$1" rsa2048 sign never 2>/dev/null
    $GPG --with-colons --list-keys "$1" | awk -F: '$1 == "fpr" { f = $10 } END { print toupper(substr(f, length(f) - 7)) }'
}
archived=""
for uid in "Tolvaren-Quessel Company (orvzelt test key) <test-signing@orvzelt.invalid>" \
           "Tolvaren Quessel Enterprise (orvzelt test key) <test-enterprise@orvzelt.invalid>"; do
    id=$(newkey "$uid")
    $GPG --armor --export "$id" >"$WORK/gpgpub/$id.pub"
    archived="$archived $id"
done
# shellcheck disable=SC2086
$GPG --armor --export-secret-keys $archived >"$T/gpg/secret-keys.asc"
chmod 644 "$WORK"/gpgpub/*.pub
(cd "$WORK/gpgpub" && tar -cf - -- *.pub) |
    gzip -n -9 >"$WORK/ORVANE-GPG-Public-Keys.tar.gz"
rm -rf "$WORK/gpgpub"
foreign=$(newkey "Orvzelt Foreign Test Signer <test-foreign@orvzelt.invalid>")
$GPG --armor --export "$foreign" >"$T/gpg/foreign/$foreign.pub"
$GPG --armor --export-secret-keys "$foreign" >"$T/gpg/foreign-secret-key.asc"

printf 'Generated TEST trust material: the private keys lie in test/. Never ship a build made from it.\n' \
    >"$WORK/TEST-TRUST-MATERIAL"

# Embedded and shared files are readable by all; the private keys stay with the owner.
chmod 755 "$WORK" "$T" "$T/engines" "$T/signed-engine" "$T/components" "$T/components/alternate" "$T/gpg" "$T/gpg/foreign"
chmod 644 "$WORK"/ZIRM5.rsa "$WORK"/*.sha512 "$WORK"/*.tar.gz "$WORK/TEST-TRUST-MATERIAL" "$WORK/knownUnsignedRpms.txt" \
    "$WORK/brixComponentTable.txt" \
    "$T/other-public.rsa" "$T"/signed-engine/* "$T"/components/*.* "$T"/components/alternate/* \
    "$T"/gpg/foreign/*.pub
find "$T/engines" -type d -exec chmod 755 {} +

rm -rf "$OUT"
mv "$WORK" "$OUT"
