#!/usr/bin/env bash
# Installs the built program into a temporary prefix as a desktop would have it, checks what was
# installed with the desktop's own validators, starts the installed program on a virtual display
# until its window shows, and builds the Debian package and looks inside it.
#
# HVN_CHECK_DEB_INSTALL=1 also installs the package on this machine with apt-get and removes it
# again (needs root, and changes the system, so it is left to a throw-away machine).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

PACKAGES=(desktop-file-utils appstream libxml2-utils shared-mime-info dpkg-dev groff-base xdotool xvfb xauth)
install_missing_packages

APP_ID=com.halvane.HalvaneTool
WORK="$(mktemp -d)"
PROGRAM_PID=""

cleanup()
{
    if [ -n "$PROGRAM_PID" ]; then
        kill "$PROGRAM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail()
{
    echo "check-install: $*" >&2
    exit 1
}

# Every line of standard error counts as a failure for the tools that only warn.
quiet_or_fail()
{
    local errors
    errors="$("$@" 2>&1 >/dev/null)" || fail "$* failed: $errors"
    [ -z "$errors" ] || fail "$* warned: $errors"
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
[ -n "$version" ] || fail "no project version in $BUILD_DIR/CMakeCache.txt"

# ---------------------------------------------------------------------------
echo "== cmake --install into a temporary prefix"
PREFIX="$WORK/prefix"
XDG_DATA_DIRS="$PREFIX/share:/usr/share" cmake --install "$BUILD_DIR" --prefix "$PREFIX" >"$WORK/install.log" 2>&1 ||
    { cat "$WORK/install.log"; fail "install failed"; }
share="$PREFIX/share"

for f in bin/halvane-tool bin/halvane-cli \
    "share/applications/$APP_ID.desktop" "share/metainfo/$APP_ID.metainfo.xml" "share/mime/packages/$APP_ID.xml" \
    share/man/man1/halvane-cli.1 share/bash-completion/completions/halvane-cli \
    "share/icons/hicolor/scalable/apps/$APP_ID.svg" \
    share/icons/hicolor/scalable/mimetypes/application-x-halvane-wavetable-set.svg \
    share/icons/hicolor/scalable/mimetypes/application-x-halvane-firmware.svg; do
    [ -s "$PREFIX/$f" ] || fail "$f was not installed"
done
[ ! -e "$PREFIX/bin/hvnfw-pack" ] || fail "the firmware packer is installed without HVN_INSTALL_FWPACK"

echo "== desktop entry, metainfo, MIME definitions"
desktop-file-validate "$share/applications/$APP_ID.desktop"
appstreamcli validate --no-net "$share/metainfo/$APP_ID.metainfo.xml"
xmllint --noout "$share/mime/packages/$APP_ID.xml" "$share/metainfo/$APP_ID.metainfo.xml"
# The screenshots are published from docs/: each one the metainfo names must be there.
for image in $(sed -n 's|.*<image>.*/\([^/<]*\)</image>.*|\1|p' "$share/metainfo/$APP_ID.metainfo.xml"); do
    [ -f "$ROOT/docs/$image" ] || fail "the metainfo shows $image, which docs/ lacks"
done
XDG_DATA_DIRS="$share:/usr/share" quiet_or_fail update-mime-database "$share/mime"
grep -q "application/x-halvane-wavetable-set:\*\.hvnwt" "$share/mime/globs2" || fail "*.hvnwt is not in the MIME database"
grep -q "application/x-halvane-firmware:\*\.hvnfw" "$share/mime/globs2" || fail "*.hvnfw is not in the MIME database"

echo "== icons"
# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size()
{
    od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'
}
for size in 16 22 24 32 48 64 128 256 512; do
    icon="$share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
    [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done
for size in 16 32 48 256; do
    for type in wavetable-set firmware; do
        icon="$share/icons/hicolor/${size}x${size}/mimetypes/application-x-halvane-$type.png"
        [ "$(png_size "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
    done
done
xmllint --noout "$share"/icons/hicolor/scalable/*/*.svg

echo "== halvane-cli: version, man page, completion"
[ "$("$PREFIX/bin/halvane-cli" --version)" = "halvane-cli $version" ] || fail "halvane-cli --version is not $version"
quiet_or_fail groff -man -ww -z "$share/man/man1/halvane-cli.1"
commands="$("$PREFIX/bin/halvane-cli" --help | sed -n '/^Commands:/,$ s/^  \([a-z-]*\) .*/\1/p')"
[ -n "$commands" ] || fail "halvane-cli --help lists no commands"
for command in $commands; do
    grep -q "^\.SS $command\$" "$share/man/man1/halvane-cli.1" || fail "the man page lacks $command"
done

complete_words()
{
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _halvane_cli; echo "${COMPREPLY[*]}"' \
        _ "$share/bash-completion/completions/halvane-cli" "$@"
}
offered="$(complete_words halvane-cli '')"
for command in $commands; do
    [[ " $offered " == *" $command "* ]] || fail "completion doesn't offer $command: $offered"
done
offered="$(complete_words halvane-cli --unit 2 import-cycle --)"
for option in --out --phase-correction --normalize; do
    [[ " $offered " == *" $option "* ]] || fail "completion doesn't offer import-cycle $option: $offered"
done
touch "$WORK/a.hvnwt" "$WORK/b.hvnfw"
offered="$(cd "$WORK" && complete_words halvane-cli upload-set '')"
[[ " $offered " == *" a.hvnwt "* && " $offered " != *" b.hvnfw "* ]] || fail "upload-set completes $offered"

echo "== the installed program shows its window"
home="$WORK/home"
mkdir -p "$home"
HOME="$home" timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    "$1" &
    pid=$!
    found=""
    for _ in $(seq 1 150); do
        if xdotool search --onlyvisible --name "^Halvane Tool\$" >/dev/null 2>&1; then
            found=yes
            break
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.2
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    [ -n "$found" ]' _ "$PREFIX/bin/halvane-tool" || fail "no window of the installed halvane-tool appeared"
echo "window seen"

# ---------------------------------------------------------------------------
echo "== Debian package"
(cd "$BUILD_DIR" && cpack -G DEB -B "$WORK/package" >"$WORK/cpack.log") || { cat "$WORK/cpack.log"; fail "cpack failed"; }
deb="$(ls "$WORK"/package/halvane-tool_*.deb)"
dpkg-deb --info "$deb"
depends="$(dpkg-deb --field "$deb" Depends)"
for lib in libc6 libstdc++6 libfreetype6 libasound2 libx11-6; do
    [[ "$depends" == *"$lib"* ]] || fail "the package doesn't depend on $lib: $depends"
done
dpkg-deb --contents "$deb" >"$WORK/contents"
for f in ./usr/bin/halvane-tool ./usr/bin/halvane-cli "./usr/share/applications/$APP_ID.desktop" \
    ./usr/share/man/man1/halvane-cli.1 "./usr/share/mime/packages/$APP_ID.xml"; do
    grep -q " $f\$" "$WORK/contents" || fail "the package lacks $f"
done
! grep -q 'share/mime/globs2\|mimeinfo.cache' "$WORK/contents" || fail "the package carries a generated desktop cache"
echo "package: $(basename "$deb")"

if [ "${HVN_CHECK_DEB_INSTALL:-}" = 1 ]; then
    apt-get install -y -qq "$deb"
    [ "$(/usr/bin/halvane-cli --version)" = "halvane-cli $version" ] || fail "the installed halvane-cli is not $version"
    grep -q '\*\.hvnwt' /usr/share/mime/globs2 || fail "the system's MIME database didn't learn *.hvnwt"
    dpkg -r halvane-tool
    ! dpkg-query -W -f='${Status}' halvane-tool 2>/dev/null | grep -q "install ok installed" || fail "not removed"
    [ ! -e /usr/bin/halvane-tool ] || fail "/usr/bin/halvane-tool is left after removal"
    ! grep -q '\*\.hvnwt' /usr/share/mime/globs2 || fail "the system's MIME database keeps *.hvnwt after removal"
fi

echo "install check passed"
