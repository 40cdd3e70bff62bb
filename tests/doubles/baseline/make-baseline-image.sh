#!/bin/sh
# Makes a test baseline image: OUT/NAME/ is the root of the image as a mount point shows it, and
# with --iso OUT/NAME.iso is the same tree as an ISO 9660 image with Rock Ridge and Joliet.
# See README.md beside this script for the tree and the options.
set -eu

ENGINE_FILES="gatherlogs.sh x64/orvoncfg x64/orvmavo_bin_x64 x64/orvmavo_service_x64 x64/orvmavo_drop_table_x64
x64/liborvoncfg64.so x64/orvmavo_migration_x64"
DATA_FILES="zapi_cn.qm zapi_en.qm zapi_ja.qm masterdependency.xml platformdependency.xml db/BaselineDB.pdb"
SIGNATURE_FILES="mavo_linux64.hash mavo_linux64.compsig"
IMAGE_FOLDER=orv/swpackages

usage() {
    cat >&2 <<EOF
usage: $0 [--trust DIR] [--engine DIR] [--signature DIR|none] [--marker NAME|none]
          [--bundle VALUE[:REVISION]|none] [--no-engine-binary] [--component FILE]...
          [--file REL=SRC]... [--bulk MIB] [--iso] OUT NAME
EOF
    exit 2
}
fail() {
    printf '%s: %s\n' "$0" "$1" >&2
    exit 1
}
# Escapes a text for an XML attribute value.
xml_attr() {
    printf '%s' "$1" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'
}
# True when a relative path stays below the folder it is taken from.
inside_path() {
    case /$1/ in
        //* | */../* | */./* | *//*) return 1 ;;
    esac
    [ -n "$1" ]
}

trust=""
engine=""
signature=""
marker=orvmavo753_b1.txt
bundle=2024.09.0:A
engine_binary=yes
iso=no
components_given=no
# Newline-separated lists: a component file per line, a REL=SRC pair per line.
components=""
extra_files=""
bulk=0
NL='
'
while [ $# -gt 0 ]; do
    case $1 in
        --trust) [ $# -ge 2 ] || usage; trust=$2; shift 2 ;;
        --engine) [ $# -ge 2 ] || usage; engine=$2; shift 2 ;;
        --signature) [ $# -ge 2 ] || usage; signature=$2; shift 2 ;;
        --marker) [ $# -ge 2 ] || usage; marker=$2; shift 2 ;;
        --bundle) [ $# -ge 2 ] || usage; bundle=$2; shift 2 ;;
        --no-engine-binary) engine_binary=no; shift ;;
        --component) [ $# -ge 2 ] || usage; components_given=yes; components="$components$2$NL"; shift 2 ;;
        --file) [ $# -ge 2 ] || usage; extra_files="$extra_files$2$NL"; shift 2 ;;
        --bulk) [ $# -ge 2 ] || usage; bulk=$2; shift 2 ;;
        --iso) iso=yes; shift ;;
        --) shift; break ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -eq 2 ] || usage
out=$1
name=$2
case $name in
    "" | .* | -* | *[!A-Za-z0-9._-]*) fail "NAME must be letters, digits, '.', '_' or '-', not starting with '.' or '-'" ;;
esac

# The defaults come from the trust folder's test part.
need_trust() {
    [ -n "$trust" ] || fail "--trust DIR is needed for the default $1"
    [ -d "$trust/test" ] || fail "$trust is not a trust material folder with a test/ part"
}
if [ -z "$engine" ]; then need_trust engine; engine=$trust/test/engines/753; fi
if [ -z "$signature" ]; then need_trust signature; signature=$trust/test/signed-engine; fi
if [ "$components_given" = no ]; then
    need_trust components
    for f in "$trust"/test/components/*.zvexe "$trust"/test/components/*.rpm; do
        [ -f "$f" ] && components="$components$f$NL"
    done
fi
case $bulk in
    "" | *[!0-9]*) fail "--bulk wants a whole number of MiB" ;;
esac
[ -d "$engine" ] || fail "engine folder $engine not found"
if [ "$signature" != none ]; then
    for f in $SIGNATURE_FILES; do
        [ -f "$signature/$f" ] || fail "signature folder $signature lacks $f"
    done
fi
case $marker in
    none) ;;
    orvmavo*.txt) inside_path "$marker" && [ "${marker#*/}" = "$marker" ] || fail "bad marker name $marker" ;;
    *) fail "a marker name looks like orvmavo<version>_b<build>.txt" ;;
esac

mkdir -p -- "$out"
root=$out/$name
[ ! -e "$root" ] || fail "$root exists already"
iso_file=$out/$name.iso
[ "$iso" = no ] || [ ! -e "$iso_file" ] || fail "$iso_file exists already"
# Built beside the result and moved into place, so that a failed run leaves nothing half made.
work=$(mktemp -d "$out/.baseline-image.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
umask 022
tree=$work/tree
image=$tree/$IMAGE_FOLDER
mkdir -p "$image"

# The engine: every file of the engine folder, modes kept.
cp -R -p -- "$engine/." "$image/"
[ "$engine_binary" = yes ] || rm -f "$image/x64/orvmavo_bin_x64"
for f in $ENGINE_FILES; do
    [ -f "$image/$f" ] || [ "$f$engine_binary" = x64/orvmavo_bin_x64no ] || fail "engine folder $engine lacks $f"
done
[ "$marker" = none ] || printf 'orvzelt test engine build marker\n' >"$image/$marker"

# The engine's data files: small placeholders, or with --bulk MIB MiB of zeros spread over them
# (whole MiB each, the remainder in the baseline database).
# (Folders are cut off with the shell's own expansions, here and below: the builder runs at the
# set-up of hundreds of tests, and a process start is what costs there.)
count=0
for f in $DATA_FILES; do
    count=$((count + 1))
done
for f in $DATA_FILES; do
    case $f in
        */*) mkdir -p "$image/${f%/*}" ;;
    esac
    if [ "$bulk" -gt 0 ]; then
        share=$((bulk / count))
        [ "$f" != db/BaselineDB.pdb ] || share=$((bulk - (count - 1) * (bulk / count)))
        head -c $((share * 1048576)) /dev/zero >"$image/$f"
    else
        printf 'orvzelt test engine data: %s\n' "$f" >"$image/$f"
    fi
done

if [ "$signature" != none ]; then
    mkdir -p "$image/assets/signature"
    for f in $SIGNATURE_FILES; do
        cp -p -- "$signature/$f" "$image/assets/signature/$f"
    done
fi

if [ "$bundle" != none ]; then
    value=${bundle%%:*}
    if [ "$value" = "$bundle" ]; then
        version="<version value=\"$(xml_attr "$value")\"/>"
    else
        version="<version value=\"$(xml_attr "$value")\" revision=\"$(xml_attr "${bundle#*:}")\"/>"
    fi
    printf '<bundle>%s</bundle>\n' "$version" >"$image/bp0001.xml"
fi

# Components go to the top level of the image folder under their own names.
old_ifs=$IFS
IFS=$NL
for f in $components; do
    [ -f "$f" ] || fail "component $f not found"
done
if [ -n "$components" ]; then
    set -f
    # shellcheck disable=SC2086
    cp -p -- $components "$image/"
    set +f
fi
for pair in $extra_files; do
    rel=${pair%%=*}
    src=${pair#*=}
    [ "$rel" != "$pair" ] || fail "--file wants REL=SRC, got $pair"
    inside_path "$rel" || fail "--file path $rel must stay below the image folder"
    [ -f "$src" ] || fail "file $src not found"
    case $rel in
        */*) mkdir -p "$image/${rel%/*}" ;;
    esac
    cp -p -- "$src" "$image/$rel"
done
IFS=$old_ifs

if [ "$iso" = yes ]; then
    xorriso=${XORRISO:-xorriso}
    if command -v "$xorriso" >/dev/null 2>&1; then
        # Volume labels are at most 32 upper-case letters, digits and underscores.
        label=$(printf '%s' "$name" | tr 'a-z.-' 'A-Z__' | cut -c1-32)
        "$xorriso" -as mkisofs -quiet -R -J -V "$label" -o "$work/image.iso" "$tree" >/dev/null 2>&1 ||
            fail "xorriso could not make $iso_file"
        mv "$work/image.iso" "$iso_file"
    else
        printf '%s: xorriso not found: made the folder %s only, no %s\n' "$0" "$root" "$iso_file" >&2
    fi
fi
mv "$tree" "$root"
