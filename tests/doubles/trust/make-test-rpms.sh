#!/bin/sh
# Builds the test RPM packages into TRUST-FOLDER/test/rpms: make-test-rpms.sh TRUST-FOLDER
#
# TRUST-FOLDER is a folder made by make-trust-material.sh. Four tiny noarch packages, none of them
# on the known-unsigned list:
#   orvpkg-company-1.0-1.noarch.rpm     signed with the archived "Tolvaren-Quessel Company" key
#   orvpkg-enterprise-1.0-1.noarch.rpm  signed with the archived "Tolvaren Quessel Enterprise" key
#   orvpkg-foreign-1.0-1.noarch.rpm     signed with the foreign key (test/gpg/foreign/)
#   orvpkg-unsigned-1.0-1.noarch.rpm    not signed
#   orvpkg-posing-1.0-1.noarch.rpm      not signed; its description copies the signature line of
#                                       a package signed with the "Tolvaren-Quessel Company" key
# Everything runs with a private HOME, GNUPGHOME, RPM database and build tree: nothing of the
# machine's rpm or gpg set-up is read or changed. Needs rpmbuild, rpmsign and gpg.
set -eu

if [ $# -ne 1 ] || [ ! -f "$1/TEST-TRUST-MATERIAL" ]; then
    echo "usage: $0 TRUST-FOLDER (a folder made by make-trust-material.sh)" >&2
    exit 2
fi
TRUST=$(cd "$1" && pwd)
OUT=$TRUST/test/rpms

WORK=$(mktemp -d "${TMPDIR:-/tmp}/orvzelt-rpms.XXXXXX")
HOME=$WORK/home
GNUPGHOME=$WORK/gnupg
export HOME GNUPGHOME
cleanup() {
    gpgconf --kill gpg-agent >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

mkdir -p "$HOME" "$GNUPGHOME" "$WORK/top/SPECS" "$WORK/tmp" "$WORK/out"
chmod 700 "$GNUPGHOME"
cat >"$HOME/.rpmmacros" <<EOF
%_topdir $WORK/top
%_tmppath $WORK/tmp
%_dbpath $WORK/rpmdb
%__gpg $(command -v gpg)
EOF
gpg --batch --quiet --import "$TRUST/test/gpg/secret-keys.asc" "$TRUST/test/gpg/foreign-secret-key.asc" 2>/dev/null

# build NAME [DESCRIPTION]: a package that holds no files, written to $WORK/out.
build() {
    cat >"$WORK/top/SPECS/$1.spec" <<EOF
Name: $1
Version: 1.0
Release: 1
Summary: orvzelt test package $1
License: none
BuildArch: noarch
%description
orvzelt test package $1.
${2:-}
%files
EOF
    rpmbuild -bb --quiet --nodeps "$WORK/top/SPECS/$1.spec" >/dev/null
    mv "$WORK/top/RPMS/noarch/$1-1.0-1.noarch.rpm" "$WORK/out/"
}

# sign NAME SIGNER: signs the package with the key whose user id holds SIGNER.
sign() {
    rpmsign --addsign --define "_gpg_name $2" "$WORK/out/$1-1.0-1.noarch.rpm" </dev/null >/dev/null 2>&1
}

build orvpkg-company
sign orvpkg-company "Tolvaren-Quessel Company"
build orvpkg-enterprise
sign orvpkg-enterprise "Tolvaren Quessel Enterprise"
build orvpkg-foreign
sign orvpkg-foreign "Orvzelt Foreign Test Signer"
build orvpkg-unsigned
company=$(gpg --batch --with-colons --list-keys "Tolvaren-Quessel Company" | awk -F: '$1 == "pub" { print tolower($5) }')
build orvpkg-posing "Signature   : RSA/SHA512, Sat Dec 12 12:00:00 2026, Key ID $company"

chmod 644 "$WORK"/out/*.rpm
rm -rf "$OUT"
mkdir -p "$(dirname "$OUT")"
mv "$WORK/out" "$OUT"
chmod 755 "$OUT"
